import { Alert } from "../widgets/Alert";
import { Button } from "../widgets/Button";
import { useRecording } from "../recording/useRecording";
import { checklistItem } from "../recording/view";
import { ItemCard } from "./ItemCard";
import { useFocusItem } from "./useFocusItem";
import { useSetup } from "./useSetup";

export function SourcesTab({ focusItem, onOpenBases }: { focusItem?: string; onOpenBases: (id: string) => void }) {
  const setup = useSetup();
  const rec = useRecording();
  const { needs } = setup;
  const highlighted = useFocusItem(focusItem, needs !== null);
  const recordingItem = needs
    ? { ...checklistItem(rec.view, needs.steps.find((s) => s.id === "continuous_collection")?.title ?? null), techlog: null, can_collect_bases: false }
    : null;
  return (
    <section className="sources-tab" aria-labelledby="sources-heading">
      <h3 id="sources-heading">Источники данных</h3>
      {setup.error && <Alert>{setup.error}</Alert>}
      {setup.declineError && <Alert>{setup.declineError}</Alert>}
      {!needs && setup.loading && (
        <p role="status">
          Проверяю состояние… Хранилище запросов спрашивается у SQL Server по каждой базе отчёта, по три базы разом; если SQL Server молчит, на каждую
          базу уходит до 20 секунд.
        </p>
      )}
      {needs && [...needs.items, recordingItem!].map((item) => <ItemCard key={item.id} item={item} setup={setup} onOpenBases={onOpenBases} highlighted={highlighted === item.id} />)}
      <Button size="sm" variant="ghost" inactive={setup.loading || setup.checking} onClick={setup.retry}>
        Проверить снова
      </Button>
    </section>
  );
}
