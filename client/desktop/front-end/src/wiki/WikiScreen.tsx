// «База знаний»: the assistant's proposals waiting for the user, the review
// panel that shows each as a line diff, and the page a proposal would change.
// Texts from the executor are shown as text only.
import { useEffect, useRef, useState } from "react";
import { errText, log } from "../ipc/log";
import { subscribe } from "../ipc/events";
import { dateTimeText } from "../text/dateText";
import { Button } from "../widgets/Button";
import { useFocusHandover } from "../widgets/focusHandover";
import { readFindings, undoChange, type Applied, type LintFinding } from "./ops";
import { PageView } from "./PageView";
import { proposalTitle, ReviewPanel } from "./ReviewPanel";
import { kindLabel, waitingLine } from "./texts";
import { useProposals } from "./useProposals";

function Findings({ findings }: { findings: LintFinding[] }) {
  if (findings.length === 0) return null;
  return (
    <div className="alert alert-warning" data-testid="wiki-findings">
      <strong>Проверка базы знаний нашла {findings.length}:</strong>
      <ul>
        {findings.map((f, i) => (
          <li key={i}>
            {f.check}: {f.pageId} — {f.detail}
          </li>
        ))}
      </ul>
    </div>
  );
}

// The lint findings the program sends after its periodic check.
function useFindings(): LintFinding[] {
  const [findings, setFindings] = useState<LintFinding[]>([]);
  useEffect(() => {
    let stop: (() => void) | undefined;
    let alive = true;
    subscribe("qel://wiki_lint_findings", (payload) => setFindings(readFindings(payload))).then(
      (unlisten) => (alive ? (stop = unlisten) : unlisten()),
      (err) => log.warn("wiki: lint findings subscription failed", { err: errText(err) }),
    );
    return () => {
      alive = false;
      stop?.();
    };
  }, []);
  return findings;
}

export function WikiScreen({ visible = true }: { visible?: boolean }) {
  const list = useProposals();
  const findings = useFindings();
  const [review, setReview] = useState<{ active: string | null } | null>(null);
  const [pageId, setPageId] = useState<string | null>(null);
  const [pageKey, setPageKey] = useState(0);
  const [applied, setApplied] = useState<Applied | null>(null);
  const [notice, setNotice] = useState<string | null>(null);

  // Loaded when first shown and each time the section is chosen again.
  const wasVisible = useRef(false);
  useEffect(() => {
    if (visible && !wasVisible.current) void list.reload();
    wasVisible.current = visible;
  }, [visible, list.reload]); // eslint-disable-line react-hooks/exhaustive-deps

  // «Скрыть страницу» gives the focus back to the «Показать страницу» that
  // showed the page, else to the next control of the screen; so does
  // «Отменить», which goes once the change is undone.
  const handOver = useFocusHandover();
  const shower = useRef<HTMLElement | null>(null);
  const showPage = (id: string, from: HTMLElement | null = null) => {
    shower.current = from;
    setPageId(id);
    setPageKey((k) => k + 1);
  };
  const onApplied = (done: Applied) => {
    setApplied(done);
    setNotice(`Применено: страница ${done.pageId}`);
    showPage(done.pageId);
  };
  const undo = async () => {
    if (!applied) return;
    try {
      const restored = await undoChange(applied.changeId);
      setApplied(null);
      setNotice("Изменение отменено");
      if (restored) showPage(restored);
      await list.reload();
    } catch (err) {
      setNotice(errText(err));
    }
  };

  return (
    <section className="panel section-panel wiki-screen" aria-label="База знаний">
      <header className="wiki-head">
        <div>
          <h2>База знаний</h2>
          <p className="muted">{waitingLine("Предложения изменений базы знаний", list)}</p>
        </div>
        <Button size="sm" variant="ghost" inactive={list.loading} onClick={() => void list.reload()}>
          Обновить
        </Button>
      </header>
      <Findings findings={findings} />
      {list.error && (
        <div className="alert alert-danger" role="alert" data-testid="wiki-error">
          {list.error}
        </div>
      )}
      {notice && (
        <div className="alert" data-testid="wiki-notice">
          {notice}
          {applied && (
            <Button size="sm" variant="ghost" data-testid="wiki-undo" onClick={(e) => (handOver(e.currentTarget), void undo())}>
              Отменить
            </Button>
          )}
        </div>
      )}
      {!list.loading && !list.error && list.proposals.length === 0 && (
        <p className="muted">Предложений нет. Здесь появятся изменения базы знаний, которые помощник предложит после длинных разговоров.</p>
      )}
      <ul className="wiki-list" data-testid="wiki-list">
        {list.proposals.map((p) => (
          <li key={p.id} className="wiki-proposal" data-testid="wiki-proposal">
            <div>
              <strong>{proposalTitle(p)}</strong>
              <p className="muted">
                {kindLabel(p.kind)} · {dateTimeText(p.createdAt)}
              </p>
            </div>
            <div className="wiki-actions">
              <Button size="sm" data-testid="wiki-review" onClick={() => setReview({ active: p.id })}>
                Разобрать
              </Button>
              {p.kind === "update" && (
                <Button size="sm" variant="ghost" data-testid="wiki-show-page" onClick={(e) => showPage(p.targetPageId, e.currentTarget)}>
                  Показать страницу
                </Button>
              )}
            </div>
          </li>
        ))}
      </ul>
      {pageId && (
        <section className="wiki-page-block" aria-label="Страница правки">
          <header className="wiki-head">
            <h3>Страница правки</h3>
            <Button
              size="sm"
              variant="ghost"
              onClick={(e) => (handOver(e.currentTarget, () => (shower.current?.isConnected ? shower.current : null)), setPageId(null))}
            >
              Скрыть страницу
            </Button>
          </header>
          <PageView pageId={pageId} generation={pageKey} onChanged={() => void list.reload()} />
        </section>
      )}
      {review && (
        <ReviewPanel
          list={list}
          active={review.active}
          onActive={(active) => setReview({ active })}
          onApplied={onApplied}
          onClose={() => setReview(null)}
        />
      )}
    </section>
  );
}
