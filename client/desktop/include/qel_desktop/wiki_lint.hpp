// The knowledge base's weekly lint in the desktop program: findings go to
// the page as the window event qel://wiki_lint_findings.
#pragma once

#include "qel_desktop/runtime.hpp"
#include "qel_desktop/state.hpp"

namespace qel_desktop {

// Every process starts it once the main window answers: it only reads.
void start_wiki_lint(const ShellState& shell, Runtime& runtime);

}  // namespace qel_desktop
