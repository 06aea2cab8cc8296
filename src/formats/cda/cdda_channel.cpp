// Audio CD tracks for the stream channel: the track a ".cda" record names, read
// from the drive through libcdio-paranoia.

#include <cdio/cdio.h>
#include <cdio/logging.h>
#include <cdio/paranoia/cdda.h>
#include <cdio/paranoia/paranoia.h>

#include <cstring>
#include <mutex>

#include "formats/cda/cda_info.h"
#include "formats/pcm_source.h"

namespace sonomorph {

namespace {

struct DriveCloser {
    // Also closes the libcdio handle the drive was identified on.
    void operator()(cdrom_drive_t* p) const { cdio_cddap_close(p); }
};
struct CdioCloser {
    void operator()(CdIo_t* p) const { cdio_destroy(p); }
};
struct ParanoiaFreer {
    void operator()(cdrom_paranoia_t* p) const { cdio_paranoia_free(p); }
};
using DrivePtr = std::unique_ptr<cdrom_drive_t, DriveCloser>;
using CdioPtr = std::unique_ptr<CdIo_t, CdioCloser>;
using ParanoiaPtr = std::unique_ptr<cdrom_paranoia_t, ParanoiaFreer>;

constexpr int kChannels = 2;
constexpr int kRate = 44100;
// A raw sector is 2352 bytes of 16-bit stereo, so it holds 588 frames.
constexpr int64_t kFramesPerSector = CDIO_CD_FRAMESIZE_RAW / 4;
// Each next() reads at most 8 sectors, which is 4704 frames.
constexpr long kSectorsPerPiece = 8;
constexpr int kMaxRetries = 20;

// Progress reports of the read; nothing to do with them.
void ignoreProgress(long, paranoia_cb_mode_t) {}

// Reads the sectors from first to last in order through paranoia, one piece of up to
// kSectorsPerPiece sectors per next().
class CDTrackSource final : public PcmSource {
  public:
    CDTrackSource(DrivePtr drive, ParanoiaPtr paranoia, lsn_t first, lsn_t last, bool useFloat)
        : drive_(std::move(drive)),
          paranoia_(std::move(paranoia)),
          next_(first),
          last_(last),
          sectors_(last - first + 1),
          useFloat_(useFloat) {}

    bool next(std::vector<uint8_t>& out) override {
        bool produced = false;
        // next_ advances only as sectors are read, so a later call resumes where this one stopped.
        for (long i = 0; i < kSectorsPerPiece && next_ <= last_; ++i, ++next_) {
            const int16_t* sector =
                cdio_paranoia_read_limited(paranoia_.get(), ignoreProgress, kMaxRetries);
            if (!sector) {
                // An unreadable sector ends the track; what came before stands.
                next_ = last_ + 1;
                break;
            }
            append(sector, out);
            produced = true;
        }
        // Returns false once nothing was read; a piece cut short by a failed sector still returns
        // true, and the following call returns false.
        return produced;
    }

    // This is the span of the track: 1000 sectors give 588,000 frames, even when a failed sector
    // ends the reading earlier.
    int64_t samples() override { return int64_t{sectors_} * kFramesPerSector; }
    int channels() const override { return kChannels; }
    int rate() const override { return kRate; }
    int bytesPerSample() const override { return useFloat_ ? 4 : 2; }
    StreamCodec codec() const override { return StreamCodec::CD; }
    uint32_t origres() const override { return 16; }

  private:
    // Paranoia hands out samples in host order; the stream's PCM is little-endian.
    void append(const int16_t* sector, std::vector<uint8_t>& out) const {
        // There are 1176 samples per sector: 588 frames of two channels.
        constexpr size_t kCount = CDIO_CD_FRAMESIZE_RAW / 2;
        const size_t start = out.size();
        if (useFloat_) {
            out.resize(start + kCount * 4);
            for (size_t i = 0; i < kCount; ++i) {
                // Dividing by 32768 maps -32768..32767 onto [-1, 1).
                const float v = static_cast<float>(sector[i]) / 32768.0f;
                std::memcpy(out.data() + start + i * 4, &v, 4);
            }
            return;
        }
        out.resize(start + kCount * 2);
        for (size_t i = 0; i < kCount; ++i) {
            // The unsigned cast keeps the two's-complement bits, so -2 becomes 0xFFFE and is
            // written as FE FF.
            const auto v = static_cast<uint16_t>(sector[i]);
            out[start + 2 * i] = static_cast<uint8_t>(v & 0xFF);
            out[start + 2 * i + 1] = static_cast<uint8_t>(v >> 8);
        }
    }

    // Members are destroyed in reverse order, so paranoia_ is freed before the drive it reads is
    // closed.
    DrivePtr drive_;
    ParanoiaPtr paranoia_;
    lsn_t next_;
    lsn_t last_;
    lsn_t sectors_;
    bool useFloat_;
};

}  // namespace

ChannelFailure openCDTrackSource(const std::string& fileName, const std::string& drive,
                                 bool useFloat, std::unique_ptr<PcmSource>& out) {
    TCDAtrack record;
    if (!record.readFromFile(fileName)) return ChannelFailure::FileForm;
    // A drive that is missing or holds no disc is reported by the failed conversion, not
    // by libcdio's warnings on the terminal.
    static std::once_flag quiet;
    // The log level is global to libcdio, so it is set once per process.
    std::call_once(quiet, [] { cdio_loglevel_default = CDIO_LOG_ERROR; });

    // An empty name opens the default device; a named one lets libcdio find the driver.
    CdioPtr cdio(drive.empty() ? cdio_open(nullptr, DRIVER_DEVICE)
                               : cdio_open(drive.c_str(), DRIVER_UNKNOWN));
    if (!cdio) return ChannelFailure::Device;
    DrivePtr cdrom(cdio_cddap_identify_cdio(cdio.get(), CDDA_MESSAGE_FORGETIT, nullptr));
    if (!cdrom) return ChannelFailure::Device;
    // Released only after identify succeeded: when identify fails, cdio still owns the handle and
    // destroys it.
    cdio.release();  // now closed with the drive
    if (cdio_cddap_open(cdrom.get()) != 0) return ChannelFailure::Device;

    const auto track = static_cast<track_t>(record.track);
    // Track 0, a number above the disc's track count, or a data track means the record does not
    // fit the disc.
    if (record.track == 0 || track > cdio_cddap_tracks(cdrom.get()) ||
        !cdio_cddap_track_audiop(cdrom.get(), track))
        return ChannelFailure::FileForm;
    const lsn_t first = cdio_cddap_track_firstsector(cdrom.get(), track);
    const lsn_t last = cdio_cddap_track_lastsector(cdrom.get(), track);
    if (first < 0 || last < first) return ChannelFailure::FileForm;

    ParanoiaPtr paranoia(cdio_paranoia_init(cdrom.get()));
    if (!paranoia) return ChannelFailure::Memory;
    // Full checking with the never-skip bit cleared by XOR, so reading may give up on a sector
    // that keeps failing instead of retrying without end.
    cdio_paranoia_modeset(paranoia.get(), PARANOIA_MODE_FULL ^ PARANOIA_MODE_NEVERSKIP);
    // Reads start at the track's first sector.
    if (cdio_paranoia_seek(paranoia.get(), first, SEEK_SET) < 0) return ChannelFailure::Device;
    out = std::make_unique<CDTrackSource>(std::move(cdrom), std::move(paranoia), first, last,
                                          useFloat);
    return ChannelFailure::None;
}

}  // namespace sonomorph
