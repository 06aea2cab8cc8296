/*
 * Builds the MP4 reader on the AAC decoder reader: TAudioMP4 analyses the file once here, its
 * findings decide whether the reader is valid and fill the format fields and the decoder's output
 * options, and getTags later reads the same analysis.
 */
#include "formats/aac/mp4_reader.h"

#include "platform/rounding.h"

namespace sonomorph {

TMP4Reader::TMP4Reader(const std::string& fileName) : TAACDecoderReader(fileName) {
    if (!valid_) return;
    analyser_.readFromFile(fileName_);
    const bool lossless = analyser_.sampleFormat == "alac";
    valid_ = analyser_.hasSound && (analyser_.isMPEG4Audio || lossless) && analyser_.channels > 0 &&
             analyser_.channels < 3 && analyser_.sampleRate > 0;
    formatName_ = analyser_.codecName;
    duration_ = wholeseconds(analyser_.duration());
    channels_ = analyser_.channels;
    sampleRate_ = static_cast<int32_t>(analyser_.sampleRate);
    // AAC always comes out as 16 bits; Apple Lossless keeps its width rounded up, so 20 bits gives
    // 24 and 32 stays 32.
    bitsPerSample_ = !lossless || analyser_.bitsPerSample <= 16 ? 16
                     : analyser_.bitsPerSample <= 24            ? 24
                                                                : 32;
    sampleType_ = sampleTypeOf(bitsPerSample_);
    setOutputLayout({"-b", std::to_string(bitsPerSample_), "-c", std::to_string(channels_), "-r",
                     std::to_string(sampleRate_)});
}

void TMP4Reader::getTags(TagFrame& tags) { getMP4Tags(analyser_, tags); }

}  // namespace sonomorph
