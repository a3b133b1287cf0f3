import { useEffect, useState } from "react";
import { useBilling } from "../billing/useBilling";
import { LimitDialog } from "../billing/LimitDialog";
import { ChatScreen } from "../chat/ChatScreen";
import { ConfirmDialog } from "../confirm/ConfirmDialog";
import { useConfirmation } from "../confirm/useConfirmation";
import { errText, log } from "../ipc/log";
import { profileGet } from "../ipc/ops";
import { LogScreen } from "../logs/LogScreen";
import { Button } from "../widgets/Button";
import type { Skin, Theme } from "./appearance";
import { SettingsDrawer, type TabId } from "./SettingsDrawer";
import { Sidebar, type Section } from "./Sidebar";
import { StatusBar } from "./StatusBar";
import { TopBar } from "./TopBar";
import { WikiScreen } from "../wiki/WikiScreen";
import type { WsStatusStore } from "./wsStatus";

type Props = {
  theme: Theme;
  skin: Skin;
  onTheme: (t: Theme) => void;
  onSkin: (s: Skin) => void;
  drawer: TabId | null;
  onDrawer: (tab: TabId | null) => void;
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

function Unbuilt({ title }: { title: string }) {
  return (
    <section className="panel section-panel" aria-label={title}>
      <h2>{title}</h2>
      <p className="muted">Этот раздел в программе ещё не готов.</p>
    </section>
  );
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

  const select = (s: Section) => {
    setSection(s);
    setVisited((v) => new Set(v).add(s));
  };
  const restartConversation = (text: string, base: string | null) =>
    setRestart((r) => ({ count: r.count + 1, text, base }));

  return (
    <div className="frame">
      <TopBar
        theme={props.theme}
        onTheme={props.onTheme}
        environment={environment}
        settingsOpen={props.drawer !== null}
        onSettings={() => props.onDrawer(props.drawer === null ? "appearance" : null)}
        actions={
          <Button variant="ghost" size="sm" title="Сменить ключ" onClick={props.onSignOut}>
            Сменить ключ
          </Button>
        }
      />
      <div className="frame-body">
        <Sidebar active={section} onSelect={select} onNewConversation={() => restartConversation("", null)} />
        <div className="sections">
          <ChatScreen
            key={restart.count}
            initialText={restart.text}
            initialBase={restart.base}
            visible={section === "sessions"}
            onAskOutside={restartConversation}
          />
          {section === "diagnostics" && <Unbuilt title="Диагностика" />}
          {visited.has("reports") && <div hidden={section !== "reports"}><Unbuilt title="Отчёты" /></div>}
          {visited.has("wiki") && <div hidden={section !== "wiki"}><WikiScreen /></div>}
          {visited.has("logs") && (
            <section className="panel section-panel" aria-labelledby="logs-heading" hidden={section !== "logs"}>
              <h2 id="logs-heading">Журнал программы</h2>
              <LogScreen />
            </section>
          )}
        </div>
      </div>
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
      <ConfirmDialog queue={confirmation} />
      {billing.hardCap && !limitDismissed && <LimitDialog state={billing} onDismiss={() => setLimitDismissed(true)} />}
    </div>
  );
}
