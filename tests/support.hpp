// The whole test support library: byte comparison, files, processes, sample
// and real texts, the model and the program's own conversion over in-memory
// files.
#pragma once

#include "support/bytes.hpp"
#include "support/convert.hpp"
#include "support/files.hpp"
#include "support/manual_pages.hpp"
#include "support/model.hpp"
#include "support/phases.hpp"
#include "support/process.hpp"
#include "support/text.hpp"
