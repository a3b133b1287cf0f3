import type { Infobase, Review } from "./review";

const nameOf = (b: Infobase) => b.name || b.id;

export function baseWarnings(review: Review): string[] {
  const chosen = review.infobases.find((b) => b.id === review.chatId);
  if (!chosen) return [];
  const out: string[] = [];
  const checked = review.checked && review.infobases.find((b) => b.id === review.checked!.id);
  if (checked && checked.id !== chosen.id) {
    const x = nameOf(checked);
    const journalChecked = review.checked!.rows.some((r) => r.key === "eventlog_format_ok" && r.status !== "needs_input");
    out.push(
      journalChecked
        ? `Подключение к СУБД и чтение журнала регистрации проверяли только у базы «${x}» — у выбранной они не проверены.`
        : `Подключение к СУБД проверяли только у базы «${x}» — у выбранной оно не проверено.`,
    );
  }
  if (!chosen.dbms || !chosen.db_server || !chosen.db_name) {
    out.push("У этой базы не хватает данных о СУБД — впишите недостающее в строках раздела «СУБД» кнопкой «исправить».");
  }
  if (review.journalsSearched && !chosen.eventlog_path) {
    out.push(
      "Журнал регистрации этой базы на сервере не нашёлся: каталога с её идентификатором среди журналов сервера нет. Без него чат не увидит событий этой базы. Если журнал лежит в другом месте, впишите путь в строке «Путь к журналу регистрации» кнопкой «исправить».",
    );
  }
  return out;
}

export function BaseChooser({ review, onPick }: { review: Review; onPick: (id: string) => void }) {
  return (
    <fieldset className="base-chooser">
      <legend>База для чата</legend>
      <p className="hint muted">
        С ней работает диалог, её СУБД и журнал регистрации — в разделах ниже. Отчёты собираются по всем рабочим базам.
      </p>
      {review.infobases.map((b) => {
        const details = [b.dbms, b.db_server, b.db_name].filter((v) => v !== "").join(" · ");
        return (
          <label key={b.id} className="base-choice">
            <input type="radio" name="chat-base" checked={review.chatId === b.id} onChange={() => onPick(b.id)} />
            <span>{nameOf(b)}</span>
            <span className="muted">{details || "подробностей нет"}</span>
          </label>
        );
      })}
      {baseWarnings(review).map((w) => (
        <p key={w} className="alert alert-warning">
          {w}
        </p>
      ))}
    </fieldset>
  );
}
