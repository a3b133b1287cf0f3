import { useEffect, useState } from "react";
import { errText, log } from "../ipc/log";
import { userErrorText } from "../ipc/requestError";
import { thresholdsGet, thresholdsSet, type Norm } from "../metrics/ops";
import { Button } from "../widgets/Button";
import { checkLevels, levelText } from "./levels";

type Row = { norm: Norm; warn: string; alarm: string; error: { field: "warn" | "alarm" | null; text: string } | null; saved: boolean };

const rowOf = (norm: Norm): Row => ({ norm, warn: levelText(norm.warn), alarm: levelText(norm.alarm), error: null, saved: false });

// The settings tab "Нормы показателей".
export function NormsTab() {
  const [rows, setRows] = useState<Row[] | null>(null);
  const [readError, setReadError] = useState<string | null>(null);
  const [saving, setSaving] = useState<string | null>(null);

  useEffect(() => {
    thresholdsGet().then(
      (norms) => setRows(norms.map(rowOf)),
      (err) => {
        log.warn("thresholds: metrics.thresholds.get failed", { err: errText(err) });
        setReadError(`Нормы показателей прочитать не удалось: ${userErrorText(err)}`);
      },
    );
  }, []);

  const update = (key: string, change: Partial<Row>) =>
    setRows((rs) => rs && rs.map((r) => (r.norm.key_pattern === key ? { ...r, ...change } : r)));

  const save = async (row: Row, levels: { warn: number; alarm: number } | null) => {
    if (saving) return;
    setSaving(row.norm.key_pattern);
    try {
      const norm = await thresholdsSet(row.norm.key_pattern, levels);
      update(row.norm.key_pattern, { ...rowOf(norm), saved: true });
    } catch (err) {
      log.warn("thresholds: metrics.thresholds.set failed", { key_pattern: row.norm.key_pattern, err: errText(err) });
      update(row.norm.key_pattern, { error: { field: null, text: `Норму «${row.norm.name}» сохранить не удалось: ${userErrorText(err)}` } });
    } finally {
      setSaving(null);
    }
  };

  const submit = (row: Row) => {
    const check = checkLevels(row.norm, row.warn, row.alarm);
    if (!check.ok) update(row.norm.key_pattern, { error: { field: check.field, text: check.text } });
    else void save(row, { warn: check.warn, alarm: check.alarm });
  };

  return (
    <section className="panel norms-tab">
      <h3>Нормы показателей</h3>
      <p className="muted">Норма решает, когда показатель считается выше обычного. Заводские значения подходят не каждому серверу — поправьте под свой.</p>
      {readError ? (
        <p role="alert" className="alert alert-danger">
          {readError}
        </p>
      ) : rows === null ? (
        <p className="muted">Читаю нормы…</p>
      ) : rows.length === 0 ? (
        <p className="muted">Норм показателей пока нет.</p>
      ) : (
        rows.map((r) => {
          const n = r.norm;
          const edited = r.warn !== levelText(n.warn) || r.alarm !== levelText(n.alarm);
          const factory = n.warn === n.warn_default && n.alarm === n.alarm_default;
          return (
            <div key={n.key_pattern} className="norm-card" role="group" aria-label={n.name}>
              <h4>{n.name}</h4>
              <p className="muted">
                {n.unit}
                {n.per_core && `${n.unit ? ", " : ""}на каждое ядро`}
              </p>
              {n.per_core && (
                <p className="muted">Уровень задан на одно ядро: значение показателя делится на число ядер и уже потом сравнивается с нормой.</p>
              )}
              <p className="muted">
                Заводские значения: внимание {levelText(n.warn_default)}, тревога {levelText(n.alarm_default)}.
              </p>
              <div className="norm-fields">
                {(["warn", "alarm"] as const).map((field) => (
                  <label key={field}>
                    {field === "warn" ? "Внимание" : "Тревога"}{" "}
                    <input
                      inputMode="decimal"
                      value={r[field]}
                      readOnly={saving !== null}
                      aria-disabled={saving !== null || undefined}
                      aria-invalid={r.error?.field === field || undefined}
                      onChange={(e) => update(n.key_pattern, { [field]: e.target.value, error: null, saved: false })}
                    />
                  </label>
                ))}
              </div>
              <div className="norm-actions">
                <Button size="sm" inactive={saving !== null || !edited} onClick={() => submit(r)}>
                  Сохранить
                </Button>
                <Button size="sm" variant="ghost" inactive={saving !== null || (factory && !edited)} onClick={() => void save(r, null)}>
                  Вернуть как было
                </Button>
                {saving === n.key_pattern && <span className="muted">Сохраняю…</span>}
                {r.saved && <span role="status">Сохранено.</span>}
              </div>
              {r.error && (
                <p role="alert" className="alert alert-danger">
                  {r.error.text}
                </p>
              )}
            </div>
          );
        })
      )}
    </section>
  );
}
