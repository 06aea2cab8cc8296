#include "formats/writer.h"

#include "formats/aac/m4a_writer.h"
#include "formats/amr/amr_writer.h"
#include "formats/ape/ape_writer.h"
#include "formats/flac/flac_writer.h"
#include "formats/mp3/mp3_writer.h"
#include "formats/ogg/ogg_writer.h"
#include "formats/wav/wav_writer.h"
#include "formats/wma/wma_writer.h"

namespace sonomorph {

void Twriter::Finish() {
    if (finished_) return;
    finished_ = true;
    Complete();
}

void Twriter::finishQuietly() noexcept {
    try {
        Finish();
    } catch (...) {
        // Destruction must not throw; the job calls Finish itself when it cares.
    }
}

const std::array<WriterClass, 8>& writerTable() {
    static const std::array<WriterClass, 8> table{{
        {"MP3writer", "mp3", "MP3 files (*.mp3)|*.mp3", &MP3writer::Create},

        {"WMAwriter", "wma", "Windows Media Audio files (*.wma)|*.wma", &WMAwriter::Create},

        {"OGGwriter", "ogg", "Ogg Vorbis files (*.ogg)|*.ogg", &OGGwriter::Create},

        {"WAVwriter", "wav", "WAV files (*.wav)|*.wav", &WAVwriter::Create},

        {"AMRwriter", "amr", "AMR files (*.amr)|*.amr", &AMRwriter::Create},

        {"FLACwriter", "flac", "FLAC files (*.flac)|*.flac", &FLACwriter::Create},

        {"APEwriter", "ape", "Monkey Audio files (*.ape)|*.ape", &APEwriter::Create},

        {"AACwriter", "m4a", "MPEG4 Audio (*.m4a)|*.m4a", &AACwriter::Create},
    }};
    return table;
}

std::string writerFileName(std::string_view path, std::string_view extension) {
    const auto slash = path.find_last_of('/');
    const auto nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    const auto dot = path.find_last_of('.');
    std::string result(path);
    if (dot != std::string_view::npos && dot >= nameStart) result.resize(dot);
    result += '.';
    result += extension;
    return result;
}

}  // namespace sonomorph
