/*
 * Start-up hooks a front end calls: register the bundled decoders and switch codec logging.
 */
#include "engine/startup.h"

#include "formats/ffmpeg_module.h"
#include "formats/reader_table.h"

namespace sonomorph {

void startEngine() { registerBundledDecoders(); }

void showCodecLogs(bool show) { showFFmpegLogs(show); }

}  // namespace sonomorph
