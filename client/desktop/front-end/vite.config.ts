/// <reference types="vitest" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { productVersion } from "./version";

export default defineConfig({
  plugins: [react()],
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
    // One script by design: the program serves it from its own file table.
    chunkSizeWarningLimit: 2048,
    modulePreload: { polyfill: false },
    rollupOptions: { output: { inlineDynamicImports: true } },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/testSetup.ts"],
    // The suite shares the machine with the whole ctest run: a page test
    // waits for rendering, never for a time of its own.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});
