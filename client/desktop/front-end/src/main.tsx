import { createRoot } from "react-dom/client";
import { Root } from "./app/Root";
import { applySkin, applyTheme, readSkin, readTheme } from "./app/appearance";
import { WsStatusStore } from "./app/wsStatus";
import "./styles/index.css";

async function main() {
  applySkin(readSkin());
  applyTheme(readTheme());
  if (import.meta.env.DEV && !window.qelShell) (await import("./ipc/devShell")).installDevShell();
  const element = document.getElementById("root");
  if (!element) throw new Error("Root element #root is missing in index.html");
  const ws = new WsStatusStore();
  ws.start();
  createRoot(element).render(<Root ws={ws} />);
}

void main();
