import { useEffect } from "react";
import { RecordingControl } from "../recording/RecordingControl";
import { recording } from "../recording/store";
import { IndexPanel } from "../techlog/IndexPanel";
import { InfobaseList } from "../techlog/InfobaseList";

export function SourcesTab() {
  useEffect(() => void recording.refresh(), []);
  return (
    <section className="sources-tab" aria-labelledby="sources-heading">
      <h3 id="sources-heading">Источники данных</h3>
      <section className="panel">
        <h4>Технологический журнал</h4>
        <IndexPanel />
      </section>
      <section className="panel">
        <h4>Список баз</h4>
        <InfobaseList />
      </section>
      <section role="region" aria-label="Непрерывная запись" className="panel">
        <h4>Непрерывная запись</h4>
        <RecordingControl />
      </section>
    </section>
  );
}
