// «База знаний»: the assistant's proposals waiting for review, the page they
// touch, the protection switch and the undo of what was just applied.
// Page texts come from the assistant: bodies go only through Markdown, ids
// and titles are plain text.
import { useCallback, useEffect, useState } from "react";
import { errText, log } from "../ipc/log";
import { subscribe } from "../ipc/events";
import { isRequestError, userErrorText } from "../ipc/requestError";
import { Markdown } from "../turn/Markdown";
import { AlertDialog } from "../widgets/AlertDialog";
import { Button } from "../widgets/Button";
import { ProposalDiff } from "./ProposalDiff";
import {
  applyProposal,
  listProposals,
  readFindings,
  readPage,
  rejectProposal,
  setProtected,
  undoChange,
  type Applied,
  type LintFinding,
  type Page,
  type Proposal,
  type ProposalStatus,
} from "./ops";

const statusLabels: Array<[ProposalStatus, string]> = [
  ["pending", "Ждут решения"],
  ["applied", "Применённые"],
  ["rejected", "Отклонённые"],
];

const guardText = { protected: "защищённая страница", destructive: "крупное удаление" } as const;
const largeDeletion = "QEL_E_WIKI_LARGE_DELETION_UNCONFIRMED";

function ProposalCard(props: {
  proposal: Proposal;
  onApply: (p: Proposal) => void;
  onReject: (p: Proposal, reason: string) => void;
  onOpen: (id: string) => void;
}) {
  const { proposal } = props;
  const [reason, setReason] = useState("");
  const pending = proposal.status === "pending";
  return (
    <article className="wiki-proposal" data-testid="wiki-proposal">
      <header className="wiki-proposal-head">
        <strong>{proposal.title ?? "без заголовка"}</strong>
        {proposal.guard && <span className="badge badge-warning">{guardText[proposal.guard]}</span>}
        {proposal.important && <span className="badge">важное</span>}
      </header>
      <p className="muted">
        {proposal.kind === "create" ? "Новая страница " : "Правка страницы "}
        <button type="button" className="link-like" onClick={() => props.onOpen(proposal.targetPageId)}>
          {proposal.targetPageId}
        </button>
      </p>
      {proposal.body !== null && (
        <div className="wiki-body" data-testid="wiki-proposal-body">
          <Markdown text={proposal.body} onPage={props.onOpen} />
        </div>
      )}
      {pending && <ProposalDiff proposal={proposal} />}
      {pending && (
        <div className="wiki-actions">
          <Button size="sm" data-testid="wiki-apply" onClick={() => props.onApply(proposal)}>
            Применить
          </Button>
          <input
            className="wiki-reason"
            aria-label="Причина отказа"
            placeholder="Причина отказа (необязательно)"
            value={reason}
            onChange={(e) => setReason(e.target.value)}
          />
          <Button size="sm" variant="ghost" data-testid="wiki-reject" onClick={() => props.onReject(proposal, reason)}>
            Отклонить
          </Button>
        </div>
      )}
    </article>
  );
}

function PageView(props: { page: Page; onProtect: (value: boolean) => void; onOpen: (id: string) => void }) {
  const { page } = props;
  return (
    <article className="wiki-page" data-testid="wiki-page" aria-label="Страница базы знаний">
      <h3 data-testid="wiki-page-title">{page.title}</h3>
      <p className="muted">
        <span data-testid="wiki-page-id">{page.id}</span> · версия {page.version} · {page.layer}
        {page.tags.length > 0 && <> · {page.tags.join(", ")}</>}
      </p>
      <label className="wiki-protect">
        <input
          type="checkbox"
          data-testid="wiki-protect"
          checked={page.isProtected}
          onChange={(e) => props.onProtect(e.target.checked)}
        />
        Защитить страницу: правки ассистента будут ждать решения
      </label>
      <div className="wiki-body" data-testid="wiki-page-body">
        <Markdown text={page.body} onPage={props.onOpen} />
      </div>
    </article>
  );
}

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

export function WikiScreen() {
  const [status, setStatus] = useState<ProposalStatus>("pending");
  const [proposals, setProposals] = useState<Proposal[]>([]);
  const [page, setPage] = useState<Page | null>(null);
  const [applied, setApplied] = useState<Applied | null>(null);
  const [asking, setAsking] = useState<Proposal | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [findings, setFindings] = useState<LintFinding[]>([]);
  const [wanted, setWanted] = useState("");

  const refresh = useCallback(async (which: ProposalStatus) => {
    try {
      setProposals(await listProposals(which));
    } catch (err) {
      setError(userErrorText(err));
    }
  }, []);

  useEffect(() => {
    refresh(status);
  }, [status, refresh]);

  useEffect(() => {
    let stop: (() => void) | undefined;
    subscribe("qel://wiki_lint_findings", (payload) => setFindings(readFindings(payload))).then(
      (unlisten) => (stop = unlisten),
      (err) => log.warn("wiki: lint findings subscription failed", { err: errText(err) }),
    );
    return () => stop?.();
  }, []);

  const act = async (work: () => Promise<void>) => {
    setError(null);
    setNotice(null);
    try {
      await work();
    } catch (err) {
      setError(userErrorText(err));
    }
  };

  const open = (id: string) =>
    act(async () => {
      setPage(await readPage(id));
    });

  const apply = (proposal: Proposal, confirmed: boolean) =>
    act(async () => {
      try {
        const done = await applyProposal(proposal.id, confirmed);
        setApplied(done);
        setNotice(`Применено: страница ${done.pageId}`);
        setPage(await readPage(done.pageId));
      } catch (err) {
        // A proposal held as a large deletion asks the user before it goes.
        if (isRequestError(err, largeDeletion)) {
          setAsking(proposal);
          return;
        }
        throw err;
      }
      await refresh(status);
    });

  const startApply = (proposal: Proposal) => (proposal.guard === "destructive" ? setAsking(proposal) : apply(proposal, false));

  const reject = (proposal: Proposal, reason: string) =>
    act(async () => {
      await rejectProposal(proposal.id, reason);
      setNotice("Предложение отклонено");
      await refresh(status);
    });

  const undo = () =>
    act(async () => {
      if (!applied) return;
      const restored = await undoChange(applied.changeId);
      setApplied(null);
      setNotice("Изменение отменено");
      setPage(restored ? await readPage(restored) : null);
      await refresh(status);
    });

  const protect = (value: boolean) =>
    act(async () => {
      if (!page) return;
      await setProtected(page.id, value);
      setPage(await readPage(page.id));
    });

  return (
    <section className="panel section-panel wiki-screen" aria-label="База знаний">
      <h2>База знаний</h2>
      <Findings findings={findings} />
      <div className="wiki-toolbar">
        <select aria-label="Какие предложения показать" value={status} onChange={(e) => setStatus(e.target.value as ProposalStatus)}>
          {statusLabels.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
        <Button size="sm" variant="ghost" onClick={() => act(() => refresh(status))}>
          Обновить
        </Button>
        <form
          className="wiki-open"
          onSubmit={(e) => {
            e.preventDefault();
            if (wanted.trim() !== "") open(wanted.trim());
          }}
        >
          <input aria-label="Идентификатор страницы" placeholder="id страницы" value={wanted} onChange={(e) => setWanted(e.target.value)} />
          <Button size="sm" variant="ghost" submit>
            Открыть
          </Button>
        </form>
      </div>
      {error && (
        <div className="alert alert-danger" role="alert" data-testid="wiki-error">
          {error}
        </div>
      )}
      {notice && (
        <div className="alert" data-testid="wiki-notice">
          {notice}
          {applied && (
            <Button size="sm" variant="ghost" data-testid="wiki-undo" onClick={undo}>
              Отменить
            </Button>
          )}
        </div>
      )}
      <div className="wiki-columns">
        <div className="wiki-list" data-testid="wiki-list">
          {proposals.length === 0 && <p className="muted">Предложений нет.</p>}
          {proposals.map((p) => (
            <ProposalCard key={p.id} proposal={p} onApply={startApply} onReject={reject} onOpen={open} />
          ))}
        </div>
        {page && <PageView page={page} onProtect={protect} onOpen={open} />}
      </div>
      {asking && (
        <AlertDialog
          title="Крупное удаление"
          body="Правка удаляет большую часть страницы. Применить её?"
          cancelLabel="Не применять"
          confirmLabel="Применить"
          testIdPrefix="wiki-large-deletion"
          onCancel={() => setAsking(null)}
          onConfirm={() => {
            const proposal = asking;
            setAsking(null);
            apply(proposal, true);
          }}
        />
      )}
    </section>
  );
}
