// The product version has one source: the project() line of the top-level
// CMakeLists.txt. CMake passes it in QEL_VERSION; a bare npm run reads it.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

export function productVersion(): string {
  const fromBuild = process.env.QEL_VERSION;
  if (fromBuild) return fromBuild;
  const top = fileURLToPath(new URL("../../../CMakeLists.txt", import.meta.url));
  const match = /project\(\s*qel\s+VERSION\s+([0-9.]+)/.exec(readFileSync(top, "utf8"));
  if (!match) throw new Error("no project VERSION in " + top);
  return match[1];
}
