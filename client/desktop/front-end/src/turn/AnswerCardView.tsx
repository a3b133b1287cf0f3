import { RecordingOffer } from "../recording/RecordingOffer";
import { EvidenceSparkline } from "../series/EvidenceSparkline";
import type { AnswerCard, CardField, CardSection } from "./answerCard";
import { Markdown } from "./Markdown";

function Field({ field }: { field: CardField }) {
  switch (field.kind) {
    case "badge":
      return (
        <div className="card-field">
          {field.label}: <span className={field.warning ? "badge badge-warning" : "badge"}>{field.text}</span>
        </div>
      );
    case "code":
      return (
        <figure className="card-code">
          <figcaption>{field.label}</figcaption>
          <pre>
            <code>{field.text}</code>
          </pre>
        </figure>
      );
    case "markdown":
      return <Markdown text={field.text} />;
    case "datetime":
      return (
        <div className="card-field">
          {field.label}: <span className="muted">{field.text}</span>
        </div>
      );
    case "sparkline":
      return <EvidenceSparkline seriesRef={field.text} openable />;
    case "pairs":
      return (
        <dl className="card-pairs">
          {field.pairs!.map((p) => (
            <div key={p.label}>
              <dt>{p.label}</dt>
              <dd>{p.text}</dd>
            </div>
          ))}
        </dl>
      );
    default:
      return <div className="card-field">{field.text}</div>;
  }
}

function SectionBody({ section }: { section: CardSection }) {
  if (section.items.length === 0) return <p className="muted">{section.emptyText}</p>;
  return (
    <>
      {section.items.map((item) => (
        <div role="group" key={item.key} className="card-item">
          {item.fields.map((f) => (
            <Field key={f.key} field={f} />
          ))}
        </div>
      ))}
    </>
  );
}

function Section({ section }: { section: CardSection }) {
  if (section.collapsed) {
    return (
      <details className="card-section">
        <summary>{section.title}</summary>
        <SectionBody section={section} />
      </details>
    );
  }
  return (
    <section className="card-section">
      <h3>{section.title}</h3>
      <SectionBody section={section} />
    </section>
  );
}

// A result that reports a gap in the collected history ends with the offer
// of continuous recording, even when it has nothing else to show.
export function AnswerCardView({ card }: { card: AnswerCard }) {
  if (card.sections.length === 0 && !card.emptyStateText && !card.historyGap) return null;
  return (
    <div role="group" aria-label="Ответ" className="answer-card">
      {card.sections.length === 0 ? (
        card.emptyStateText && <p>{card.emptyStateText}</p>
      ) : (
        card.sections.map((s) => <Section key={s.id} section={s} />)
      )}
      {card.historyGap && <RecordingOffer />}
    </div>
  );
}
