"""scripts/check-layers over small checkouts: what it lets pass and what it reports."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-layers"

# (case, files of the checkout, expected exit code, texts the report must hold)
CASES = [
    ("includes point down", {
        "client/base/src/a.cpp": '#include "qel_base/json.hpp"\n',
        "client/exec-core/src/b.cpp": '#include "qel_sqlite/statement.hpp"\n#include <qel_base/json.hpp>\n',
        "mcp/local/1c-techlog/src/c.cpp": '#include "qel_platform/process.hpp"\n#include "qel_mcp_common/x.hpp"\n',
    }, 0, ["every include points down"]),
    ("a lower layer includes a higher one", {
        "client/sqlite/src/a.cpp": '#include "qel_exec_core/db/statement.hpp"\n',
    }, 1, ["client/sqlite/src/a.cpp: sqlite includes qel_exec_core of exec-core"]),
    ("the platform layer includes the window shell", {
        "client/platform/include/qel_platform/a.hpp": '  #  include <qel_web_view/shell.hpp>\n',
    }, 1, ["platform includes qel_web_view of web-view"]),
    ("an MCP server includes a client component", {
        "mcp/local/1c-eventlog/tests/a.cpp": '#include "qel_exec_core/db/statement.hpp"\n',
    }, 1, ["mcp/local/1c-eventlog/tests/a.cpp: MCP code includes qel_exec_core"]),
    ("a component outside every layer", {
        "client/newcomer/src/a.cpp": '#include "qel_base/json.hpp"\n',
    }, 1, ["client/newcomer: not placed in any layer"]),
]


class CheckLayersTest(unittest.TestCase):
    def test_cases(self):
        for name, files, code, texts in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                for rel, text in files.items():
                    path = pathlib.Path(root, rel)
                    path.parent.mkdir(parents=True, exist_ok=True)
                    path.write_text(text, encoding="utf-8")
                    component = pathlib.Path(root, *pathlib.Path(rel).parts[:2])
                    if rel.startswith("client/"):
                        (component / "CMakeLists.txt").touch()
                run = subprocess.run([sys.executable, str(SCRIPT), root], capture_output=True, text=True)
                self.assertEqual(run.returncode, code, run.stdout)
                for text in texts:
                    self.assertIn(text, run.stdout)


if __name__ == "__main__":
    unittest.main()
