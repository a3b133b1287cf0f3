// The page a proposal would change, with its protection switch.
import { useEffect, useState } from "react";
import { errText } from "../ipc/log";
import { dateTimeText } from "../text/dateText";
import { readPage, setProtected, type Page } from "./ops";

export function PageView({ pageId, generation = 0, onChanged }: { pageId: string; generation?: number; onChanged: () => void }) {
  const [page, setPage] = useState<Page | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [switchError, setSwitchError] = useState<string | null>(null);
  const [history, setHistory] = useState(false);

  // Another page is read while the previous one stays shown.
  useEffect(() => {
    let current = true;
    setLoading(true);
    setError(null);
    readPage(pageId).then(
      (p) => current && (setPage(p), setSwitchError(null)),
      (err) => current && setError(errText(err)),
    ).finally(() => current && setLoading(false));
    return () => {
      current = false;
    };
  }, [pageId, generation]);

  if (!page) {
    if (loading) return <p className="muted">Загрузка страницы…</p>;
    if (error) return <p className="alert alert-danger">Ошибка: {error}</p>;
    return <p className="muted">Страница не найдена.</p>;
  }

  const toggle = async () => {
    setSwitchError(null);
    try {
      const value = await setProtected(page.id, !page.isProtected);
      setPage((p) => (p ? { ...p, isProtected: value, version: p.version + 1 } : p));
      onChanged();
    } catch (err) {
      setSwitchError(errText(err));
    }
  };

  return (
    <article className="wiki-page" data-testid="wiki-page" aria-label="Страница базы знаний">
      <h3 data-testid="wiki-page-title">{page.title}</h3>
      <label className="wiki-protect">
        <input type="checkbox" data-testid="wiki-protect" aria-label="Защищённая страница" checked={page.isProtected} onChange={toggle} />
        Защищённая
      </label>
      <dl className="wiki-fields">
        <dt>Код:</dt>
        <dd data-testid="wiki-page-id">{page.id}</dd>
        <dt>Слой:</dt>
        <dd>{page.layer}</dd>
        <dt>Версия:</dt>
        <dd>{page.version}</dd>
        <dt>Обновлено:</dt>
        <dd>{dateTimeText(page.updatedAt)}</dd>
        {page.tags.length > 0 && (
          <>
            <dt>Метки:</dt>
            <dd>
              {page.tags.map((t) => (
                <span key={t} className="chip">
                  {t}
                </span>
              ))}
            </dd>
          </>
        )}
      </dl>
      <pre className="wiki-body" data-testid="wiki-page-body">
        {page.body === "" ? "(пусто)" : page.body}
      </pre>
      <button type="button" className="link-like" aria-expanded={history} onClick={() => setHistory((h) => !h)}>
        {history ? "▾ Скрыть историю" : "▸ Показать историю"}
      </button>
      {history && <pre className="wiki-body">{page.timeline === "" ? "(история пуста)" : page.timeline}</pre>}
      {switchError && (
        <p className="alert alert-danger" role="alert">
          {switchError}
        </p>
      )}
    </article>
  );
}
