import { useCallback, useState } from "react";
import { DiskBanner } from "../diskGuard/DiskBanner";
import { SignIn } from "../signin/SignIn";
import { UpdatePrompt } from "../update/UpdatePrompt";
import { Wizard } from "../wizard/Wizard";
import { readSkin, readTheme, saveSkin, saveTheme, type Skin, type Theme } from "./appearance";
import { DebugOverlay } from "./DebugOverlay";
import { Frame } from "./Frame";
import type { TabId } from "./SettingsDrawer";
import { TopBar } from "./TopBar";
import { useDebugKeys } from "./useDebugKeys";
import { useRootState } from "./useRootState";
import type { WsStatusStore } from "./wsStatus";

export function Root({ ws }: { ws: WsStatusStore }) {
  const root = useRootState();
  const [theme, setTheme] = useState<Theme>(readTheme);
  const [skin, setSkin] = useState<Skin>(readSkin);
  const [drawer, setDrawer] = useState<TabId | null>(null);
  const [drawerItem, setDrawerItem] = useState<string | undefined>();
  const openDrawer = (tab: TabId | null, item?: string) => {
    setDrawerItem(item);
    setDrawer(tab);
  };
  const [overlay, setOverlay] = useState(false);
  useDebugKeys(useCallback(() => setOverlay((o) => !o), []));

  const changeTheme = (t: Theme) => {
    saveTheme(t);
    setTheme(t);
  };
  const changeSkin = (s: Skin) => {
    saveSkin(s);
    setSkin(s);
  };
  const signOut = () => {
    root.signOut();
    setDrawer(null);
    ws.set("connecting");
  };

  const inFrame = root.signIn === "authenticated" && root.setup === "complete";
  const inWizard = root.signIn === "authenticated" && root.setup === "active";
  return (
    <div className="app">
      {!inFrame && <DiskBanner placement="top" />}
      {inFrame ? (
        <Frame
          theme={theme}
          skin={skin}
          onTheme={changeTheme}
          onSkin={changeSkin}
          drawer={drawer}
          onDrawer={openDrawer}
          drawerItem={drawerItem}
          onSignOut={signOut}
          ws={ws}
        />
      ) : inWizard ? (
        <Wizard onDone={root.setupDone} />
      ) : (
        <div className="bare">
          <TopBar theme={theme} onTheme={changeTheme} />
          <main className="bare-main">
            {root.signIn === "unauthenticated" ? (
              <SignIn onSignedIn={root.signedIn} />
            ) : (
              <p role="status" aria-live="polite" className="boot">
                Запускаем «1С Кел»…
              </p>
            )}
          </main>
        </div>
      )}
      {inFrame && <DiskBanner placement="floating" paused={drawer !== null} onEnable={() => openDrawer("sources", "techlog")} />}
      <UpdatePrompt key={inFrame || inWizard ? "main" : "bare"} />
      {overlay && <DebugOverlay ws={ws} />}
    </div>
  );
}
