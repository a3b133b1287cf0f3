import { useEffect, useMemo, useState } from "react";
import { useBilling } from "../billing/useBilling";
import { LimitDialog } from "../billing/LimitDialog";
import { ChatScreen } from "../chat/ChatScreen";
import { ConfirmDialog } from "../confirm/ConfirmDialog";
import { DiagnosticsScreen } from "../diagnostics/DiagnosticsScreen";
import { PrivacyPanel } from "../privacy/PrivacyPanel";
import { ReportsScreen } from "../reports/ReportsScreen";
import { WeeklySummary } from "../reports/weekly";
import { DayTimeline } from "../timeline/DayTimeline";
import { useConfirmation } from "../confirm/useConfirmation";
import { errText, log } from "../ipc/log";
import { profileGet } from "../ipc/ops";
import { LogScreen } from "../logs/LogScreen";
import { HandoverContext, type DiagnosticsFocus, type Handovers } from "../series/handover";
import { Button } from "../widgets/Button";
import type { Skin, Theme } from "./appearance";
import { SettingsDrawer, type TabId } from "./SettingsDrawer";
import { Sidebar, type Section } from "./Sidebar";
import { SectionBoundary } from "./SectionBoundary";
import { StatusBar } from "./StatusBar";
import { TopBar } from "./TopBar";
import { KbUpdateBadge } from "../wiki/KbUpdateBadge";
import { WikiScreen } from "../wiki/WikiScreen";
import type { WsStatusStore } from "./wsStatus";

type Props = {
  theme: Theme;
  skin: Skin;
  onTheme: (t: Theme) => void;
  onSkin: (s: Skin) => void;
  drawer: TabId | null;
  onDrawer: (tab: TabId | null, item?: string) => void;
  // The settings item the drawer opens on, when something sent the user there.
  drawerItem?: string;
  onSignOut: () => void;
  ws: WsStatusStore;
};

type Restart = { count: number; text: string; base: string | null };

function useEnvironmentName(): string | null {
  const [name, setName] = useState<string | null>(null);
  useEffect(() => {
    let alive = true;
    profileGet().then(
      (answer) => {
        const raw = answer?.profile?.extra?.environment_name;
        if (alive && typeof raw === "string" && raw.trim() !== "") setName(raw.trim());
      },
      (err) => log.warn("shell: profile_get for environment failed", { err: errText(err) }),
    );
    return () => {
      alive = false;
    };
  }, []);
  return name;
}

export function Frame(props: Props) {
  const [section, setSection] = useState<Section>("sessions");
  const [visited, setVisited] = useState<Set<Section>>(new Set(["sessions"]));
  const [restart, setRestart] = useState<Restart>({ count: 0, text: "", base: null });
  const [limitDismissed, setLimitDismissed] = useState(false);
  const environment = useEnvironmentName();
  const billing = useBilling();
  const confirmation = useConfirmation();

  useEffect(() => {
    if (!billing.hardCap) setLimitDismissed(false);
  }, [billing.hardCap]);

  // The weekly summary runs while the main frame is shown.
  useEffect(() => {
    const weekly = new WeeklySummary();
    weekly.start();
    return () => weekly.stop();
  }, []);

  const [focus, setFocus] = useState<DiagnosticsFocus | null>(null);
  const [privacyOpen, setPrivacyOpen] = useState(false);
  const [privacyTab, setPrivacyTab] = useState<"pseudonyms" | "events" | "sent">("pseudonyms");

  const show = (s: Section) => {
    setSection(s);
    setVisited((v) => new Set(v).add(s));
  };
  // Choosing a section by hand clears a focus handed to diagnostics.
  const select = (s: Section) => {
    setFocus(null);
    show(s);
  };
  const restartConversation = (text: string, base: string | null) =>
    setRestart((r) => ({ count: r.count + 1, text, base }));
  const handovers = useMemo<Handovers>(
    () => ({
      openDiagnostics: (f) => {
        setFocus(f);
        show("diagnostics");
      },
      openInvestigation: ({ question, infobaseId }) => {
        restartConversation(question, infobaseId);
        show("sessions");
      },
    }),
    [],
  );

  return (
    <div className="frame">
      <TopBar
        theme={props.theme}
        onTheme={props.onTheme}
        environment={environment}
        settingsOpen={props.drawer !== null}
        onSettings={() => props.onDrawer(props.drawer === null ? "appearance" : null)}
        actions={
          <>
            <KbUpdateBadge />
            <Button variant="ghost" size="sm" aria-expanded={privacyOpen} onClick={() => setPrivacyOpen((o) => !o)}>
              Что видит сервер
            </Button>
            <Button variant="ghost" size="sm" title="Сменить ключ" onClick={props.onSignOut}>
              Сменить ключ
            </Button>
          </>
        }
      />
      <HandoverContext.Provider value={handovers}>
        <div className="frame-body">
          <Sidebar active={section} onSelect={select} onNewConversation={() => restartConversation("", null)} />
          <div className="frame-main">
            <DayTimeline />
            <div className="sections">
              <SectionBoundary label="Разговор" visible={section === "sessions"}>
                <ChatScreen
                  key={restart.count}
                  initialText={restart.text}
                  initialBase={restart.base}
                  visible={section === "sessions"}
                  onAskOutside={restartConversation}
                />
              </SectionBoundary>
              {section === "diagnostics" && (
                <SectionBoundary label="Диагностика">
                  <DiagnosticsScreen focus={focus} onOpenSettings={(tab) => props.onDrawer(tab)} />
                </SectionBoundary>
              )}
              {visited.has("reports") && (
                <div className="section-slot" hidden={section !== "reports"}>
                  <SectionBoundary label="Отчёты">
                    <ReportsScreen visible={section === "reports"} onOpenSources={(focus) => props.onDrawer("sources", focus ?? undefined)} />
                  </SectionBoundary>
                </div>
              )}
              {visited.has("wiki") && (
                <div className="section-slot" hidden={section !== "wiki"}>
                  <SectionBoundary label="База знаний">
                    <WikiScreen visible={section === "wiki"} />
                  </SectionBoundary>
                </div>
              )}
              {visited.has("logs") && (
                <SectionBoundary label="Журнал" visible={section === "logs"}>
                  <section className="panel section-panel" aria-labelledby="logs-heading" hidden={section !== "logs"}>
                    <h2 id="logs-heading">Журнал программы</h2>
                    <LogScreen />
                  </section>
                </SectionBoundary>
              )}
            </div>
          </div>
        </div>
      </HandoverContext.Provider>
      <StatusBar ws={props.ws} billing={billing} />
      {props.drawer !== null && (
        <SettingsDrawer
          tab={props.drawer}
          focusItem={props.drawerItem}
          onTab={props.onDrawer}
          onClose={() => props.onDrawer(null)}
          skin={props.skin}
          theme={props.theme}
          onSkin={props.onSkin}
          onTheme={props.onTheme}
        />
      )}
      <PrivacyPanel open={privacyOpen} onClose={() => setPrivacyOpen(false)} tab={privacyTab} onTab={setPrivacyTab} />
      <ConfirmDialog queue={confirmation} />
      {billing.hardCap && !limitDismissed && <LimitDialog state={billing} onDismiss={() => setLimitDismissed(true)} />}
    </div>
  );
}
