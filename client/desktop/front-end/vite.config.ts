/// <reference types="vitest" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { productVersion } from "./version";

// The policy is written only into the built page: the dev server needs inline
// scripts of its own.
const csp =
  "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; " +
  "connect-src 'self'; font-src 'self' data:; object-src 'none'; base-uri 'none'; form-action 'none'";

function contentSecurityPolicy() {
  return {
    name: "qel-csp",
    apply: "build" as const,
    transformIndexHtml: (html: string) =>
      html.replace(/<meta charset="UTF-8" \/>/, (m) => `${m}\n    <meta http-equiv="Content-Security-Policy" content="${csp}" />`),
  };
}

export default defineConfig({
  plugins: [react(), contentSecurityPolicy()],
  base: "/",
  define: {
    __QEL_VERSION__: JSON.stringify(productVersion()),
    __QEL_SESSION_URL__: JSON.stringify(process.env.QEL_SESSION_URL ?? ""),
    __QEL_PRICING_URL__: JSON.stringify(process.env.QEL_PRICING_URL ?? ""),
  },
  build: {
    outDir: process.env.QEL_DIST_DIR ?? "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: { output: { inlineDynamicImports: true } },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/testSetup.ts"],
  },
});
