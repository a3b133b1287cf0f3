import { afterEach } from "vitest";
import { cleanup, configure } from "@testing-library/react";
import { installFakeShell } from "./ipc/fakeShell";

// Under a full ctest run the page renders slower than the library's one
// second for a find; a find still ends as soon as the element is there.
configure({ asyncUtilTimeout: 10_000 });

afterEach(() => {
  cleanup();
  delete window.qelShell;
});

export { installFakeShell };
