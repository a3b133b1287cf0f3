declare const __QEL_VERSION__: string;
declare const __QEL_SESSION_URL__: string;
declare const __QEL_PRICING_URL__: string;

interface QelShell {
  invoke(command: string, args: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  platform: "webkitgtk" | "test-bridge" | "webview2";
}

interface Window {
  qelShell?: QelShell;
}
