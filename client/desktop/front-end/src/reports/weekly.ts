// The weekly summary: with the user's consent, once a week a conclusion for
// every infobase that takes part in reports.
import { request } from "../ipc/client";
import { errText, log } from "../ipc/log";
import { profileGet } from "../ipc/ops";
import { metricsOverview } from "../metrics/ops";
import { infobaseChoice, wholeServer } from "../series/infobases";
import type { ReportDocument } from "./document";
import { getSummary } from "./ops";
import { periodRange } from "./selection";
import { writeConclusion } from "./SummaryPanel";

const hour = 3_600_000;
const week = 7 * 86_400_000;
const day = 86_400_000;

export async function weeklyConsent(): Promise<boolean> {
  const reply = (await request("qel/advisory.latest", { capability: "weekly_summary" })).payload as { record?: { decision?: string } | null };
  return reply?.record?.decision === "installed";
}

export async function recordWeeklyConsent(on: boolean): Promise<void> {
  await request("qel/advisory.record", { capability: "weekly_summary", decision: on ? "installed" : "declined" });
}

export type WeeklyDeps = {
  now: () => number;
  bases: () => Promise<{ id: string; name: string }[]>;
  consent: () => Promise<boolean>;
  offset: (now: number) => Promise<number>;
  stored: typeof getSummary;
  write: typeof writeConclusion;
};

const liveDeps: WeeklyDeps = {
  now: () => Date.now(),
  bases: async () => {
    const answer = (await profileGet()) as { profile?: { extra?: unknown } };
    return infobaseChoice(answer?.profile?.extra ?? null, true).filter((c) => c.id !== wholeServer.id);
  },
  consent: weeklyConsent,
  offset: async (now) => (await metricsOverview({ from: Math.floor(now / 1000) - 3600, to: Math.floor(now / 1000) })).day_utc_offset_s ?? 0,
  stored: getSummary,
  write: writeConclusion,
};

export class WeeklySummary {
  private stopped = false;
  private timer: ReturnType<typeof setInterval> | null = null;
  private running = new Set<string>();
  private lastAttempt = new Map<string, number>();

  constructor(private deps: WeeklyDeps = liveDeps) {}

  start() {
    this.pass();
    this.timer = setInterval(() => void this.pass(), hour);
  }

  stop() {
    this.stopped = true;
    if (this.timer) clearInterval(this.timer);
  }

  private consentNow = () => this.deps.consent().catch((err) => (log.warn("reports.summary.weekly.consent_failed", { error: errText(err) }), false));

  async pass(): Promise<void> {
    let bases;
    try {
      bases = await this.deps.bases();
    } catch (err) {
      log.warn("reports.summary.weekly.bases_failed", { error: errText(err) });
      return;
    }
    if (!(await this.consentNow())) return;
    let offset: number;
    try {
      offset = await this.deps.offset(this.deps.now());
    } catch (err) {
      log.warn("reports.summary.weekly.offset_failed", { error: errText(err) });
      return;
    }
    for (const base of bases) {
      if (this.stopped || !(await this.consentNow())) return;
      if (this.running.has(base.id)) continue;
      const now = this.deps.now();
      let stored;
      try {
        stored = await this.deps.stored(base.id, 7);
      } catch (err) {
        log.warn("reports.summary.weekly.load_failed", { error: errText(err) });
        continue;
      }
      const created = stored ? Date.parse(stored.created_at) : NaN;
      const due = !stored || Number.isNaN(created) || now - created >= week;
      const tried = this.lastAttempt.get(base.id);
      if (!due || (tried !== undefined && now - tried < day)) continue;
      this.lastAttempt.set(base.id, now);
      this.running.add(base.id);
      const started = now;
      log.info("reports.summary.weekly.start", { period_days: 7 });
      try {
        const period = periodRange(7, Math.floor(now / 1000), offset);
        const doc = {
          header: { server: null, infobase: base.id, infobases: [{ id: base.id, name: base.name }], period, compare: null },
          day_utc_offset_s: offset,
        } as unknown as ReportDocument;
        const result = await this.deps.write(doc, null);
        if (result.stored) log.info("reports.summary.weekly.done", { duration_ms: this.deps.now() - started });
        else log.warn("reports.summary.weekly.not_persisted", { infobase: base.id });
      } catch (err) {
        log.warn("reports.summary.weekly.failed", { error: errText(err) });
      } finally {
        this.running.delete(base.id);
      }
    }
  }
}
