// The whole test support library: byte comparison, files, processes, the
// model and the program's own conversion over in-memory files.
#pragma once

#include "support/bytes.hpp"
#include "support/convert.hpp"
#include "support/files.hpp"
#include "support/model.hpp"
#include "support/process.hpp"
