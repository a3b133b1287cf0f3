import { afterEach } from "vitest";
import { cleanup } from "@testing-library/react";
import { installFakeShell } from "./ipc/fakeShell";

afterEach(() => {
  cleanup();
  delete window.qelShell;
});

export { installFakeShell };
