#include "engine/startup.h"

#include "formats/reader_table.h"
#include "media/library_log.h"

namespace sonomorph {

void startEngine() { registerBundledDecoders(); }

void showCodecLogs(bool show) { showLibraryLogs(show); }

}  // namespace sonomorph
