// «Разбор правки»: each pending proposal as a line diff, accepted or refused here.
import { useRef, useState } from "react";
import { errText } from "../ipc/log";
import { isRequestError } from "../ipc/requestError";
import { dateTimeText } from "../text/dateText";
import { AlertDialog } from "../widgets/AlertDialog";
import { Button } from "../widgets/Button";
import { useFocusHandover } from "../widgets/focusHandover";
import { SidePanel } from "../widgets/SidePanel";
import { applyProposal, rejectProposal, type Applied, type Proposal } from "./ops";
import { ProposalDiff } from "./ProposalDiff";
import { kindLabel, largeDeletionRefused, levelLabel, statusLabel, waitingLine } from "./texts";
import type { ProposalList } from "./useProposals";

export const proposalTitle = (p: Proposal) => `${p.important ? "★ " : ""}${p.title ?? p.targetPageId}`;

const failureText = (err: unknown) =>
  isRequestError(err, "QEL_E_WIKI_LARGE_DELETION_UNCONFIRMED") ? largeDeletionRefused : errText(err);

function ProposalRow(props: {
  proposal: Proposal;
  before: string;
  expanded: boolean;
  onToggle: () => void;
  onDone: (applied: Applied | null, row: HTMLElement) => void;
}) {
  const { proposal } = props;
  const [reason, setReason] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [asking, setAsking] = useState(false);
  // A decided proposal folds up: the control that decided it goes, and the
  // row's summary takes the focus until the list read again drops the row.
  const handOver = useFocusHandover();
  const row = useRef<HTMLLIElement>(null);
  const summary = useRef<HTMLButtonElement>(null);

  const run = async (work: () => Promise<Applied | null>) => {
    setError(null);
    setBusy(true);
    try {
      const applied = await work();
      const from = document.activeElement;
      if (from instanceof HTMLElement && row.current?.contains(from)) handOver(from, () => summary.current);
      props.onDone(applied, row.current!);
    } catch (err) {
      setError(failureText(err));
    } finally {
      setBusy(false);
    }
  };
  const apply = (confirmed: boolean) => run(() => applyProposal(proposal.id, confirmed));
  const accept = () => (proposal.guard === "destructive" ? setAsking(true) : apply(false));
  const reject = () => run(async () => (await rejectProposal(proposal.id, reason), null));

  return (
    <li ref={row} className="wiki-review-row" data-testid="wiki-review-row">
      <button ref={summary} type="button" className="wiki-review-summary" aria-expanded={props.expanded} onClick={props.onToggle}>
        <strong>{proposalTitle(proposal)}</strong>
        <span className="muted">{kindLabel(proposal.kind)}</span>
        {proposal.guard === "destructive" && <span className="badge badge-warning">Крупное удаление</span>}
        {proposal.guard === "protected" && <span className="badge badge-warning">Защищённая страница</span>}
        <span className="badge">важность: {levelLabel(proposal.significance)}</span>
        <span className="badge">уверенность: {levelLabel(proposal.confidence)}</span>
        <span className="badge">{statusLabel(proposal.status)}</span>
        <span className="muted">{dateTimeText(proposal.createdAt)}</span>
      </button>
      {props.expanded && (
        <div className="wiki-review-body">
          <ProposalDiff proposal={proposal} before={props.before} />
          <div className="wiki-actions">
            <Button size="sm" data-testid="wiki-apply" inactive={busy} onClick={accept}>
              Принять
            </Button>
            <input
              className="wiki-reason"
              aria-label="Причина отказа"
              placeholder="Причина отказа (необязательно)"
              value={reason}
              readOnly={busy}
              aria-disabled={busy || undefined}
              onChange={(e) => setReason(e.target.value)}
            />
            <Button size="sm" variant="ghost" data-testid="wiki-reject" inactive={busy} onClick={reject}>
              Отклонить
            </Button>
          </div>
          {error && (
            <p className="alert alert-danger" role="alert" data-testid="wiki-row-error">
              {error}
            </p>
          )}
        </div>
      )}
      {asking && (
        <AlertDialog
          title="Крупное удаление"
          body="Правка удалит большую часть страницы. Применить?"
          cancelLabel="Отмена"
          confirmLabel="Да, применить"
          testIdPrefix="wiki-large-deletion"
          onCancel={() => setAsking(false)}
          onConfirm={() => {
            setAsking(false);
            void apply(true);
          }}
        />
      )}
    </li>
  );
}

export function ReviewPanel(props: {
  list: ProposalList;
  active: string | null;
  onActive: (id: string | null) => void;
  onApplied: (applied: Applied) => void;
  onClose: () => void;
}) {
  const { proposals, loading, error, bodies } = props.list;
  // A row that the list read again no longer holds hands the focus to the
  // row after it, else the one before, else to the panel's «Закрыть».
  const handOver = useFocusHandover();
  const dropped = (row: HTMLElement) => {
    const neighbour = row.nextElementSibling ?? row.previousElementSibling;
    handOver(row, () => (neighbour?.isConnected ? neighbour.querySelector("button") : null));
  };
  return (
    <SidePanel label="Разбор правки — предложения к базе знаний" className="drawer wiki-review" onClose={props.onClose} backdropTestId="wiki-review-backdrop">
        <header className="drawer-head">
          <div>
            <h2>Разбор правки</h2>
            <p className="muted">{waitingLine("Предложения к базе знаний", props.list)}</p>
          </div>
          <button type="button" className="icon-button" aria-label="Закрыть" onClick={props.onClose}>
            ×
          </button>
        </header>
        <div className="wiki-review-list">
          {error && (
            <p className="alert alert-danger" role="alert">
              {error}
            </p>
          )}
          {loading && <p className="muted">Загрузка…</p>}
          {!loading && !error && proposals.length === 0 && (
            <p className="muted">Нет правок, которые ждут проверки. Тут появятся предложения после длинных разговоров.</p>
          )}
          <ul>
            {proposals.map((p) => (
              <ProposalRow
                key={p.id}
                proposal={p}
                before={bodies.get(p.targetPageId) ?? ""}
                expanded={props.active === p.id}
                onToggle={() => props.onActive(props.active === p.id ? null : p.id)}
                onDone={(applied, row) => {
                  dropped(row);
                  if (applied) props.onApplied(applied);
                  props.onActive(null);
                  void props.list.reload();
                }}
              />
            ))}
          </ul>
        </div>
    </SidePanel>
  );
}
