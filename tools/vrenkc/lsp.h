// The language server of `vrenkc --lsp`: the Language Server Protocol over a
// pair of streams (standard input and output).
#pragma once

#include <cstdio>

namespace vrenkc {

// Serves until the client sends "exit" or the input ends; the exit status is
// 0 after an orderly "shutdown", else 1.
int RunLanguageServer(FILE* in, FILE* out);

}  // namespace vrenkc
