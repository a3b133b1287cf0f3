import { describe, expect, it, vi } from "vitest";
import { WeeklySummary, type WeeklyDeps } from "./weekly";

const day = 86_400_000;
const conclusion = (ageDays: number, now: number) => ({
  infobase: "ut",
  period_days: 7,
  period: { from: 0, to: 1 },
  summary: "итог",
  paragraphs: ["абзац"],
  hardware_verdict: null,
  skill_version: null,
  created_at: new Date(now - ageDays * day).toISOString(),
});

function deps(over: Partial<WeeklyDeps> = {}): WeeklyDeps & { write: ReturnType<typeof vi.fn> } {
  const now = Date.UTC(2026, 11, 27, 12) as number;
  return {
    now: () => now,
    bases: async () => [
      { id: "ut", name: "УТ" },
      { id: "zup", name: "ЗУП" },
    ],
    consent: async () => true,
    offset: async () => 10_800,
    stored: vi.fn(async (id: string) => (id === "ut" ? conclusion(6, now) : conclusion(7, now))) as unknown as WeeklyDeps["stored"],
    write: vi.fn(async () => ({ conclusion: conclusion(0, now), stored: true })),
    ...over,
  } as WeeklyDeps & { write: ReturnType<typeof vi.fn> };
}

describe("weekly summary", () => {
  it("renews only a conclusion a week old, and tries it at most once a day", async () => {
    const d = deps({ write: vi.fn(async () => Promise.reject(new Error("нет связи"))) });
    const job = new WeeklySummary(d);
    await job.pass();
    await job.pass();
    expect(d.write).toHaveBeenCalledTimes(1);
    expect(d.write.mock.calls[0][0].header).toMatchObject({ server: null, infobase: "zup", compare: null });
  });

  it("stops before the next infobase once consent is withdrawn", async () => {
    let asked = 0;
    const d = deps({ consent: async () => ++asked < 3, stored: vi.fn(async () => null) as unknown as WeeklyDeps["stored"] });
    await new WeeklySummary(d).pass();
    expect(d.write).toHaveBeenCalledTimes(1);
  });

  it("does nothing without consent", async () => {
    const d = deps({ consent: async () => false });
    await new WeeklySummary(d).pass();
    expect(d.write).not.toHaveBeenCalled();
  });
});
