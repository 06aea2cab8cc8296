#pragma once
// The stream decoding library behind the BASS-backed readers: the call shapes of the
// BASS audio library that the readers use, realised over libavformat/libavcodec.
// Only decoding channels exist; nothing is ever played.
//
// Thread safety: every call may be made from any thread. Handles are looked up in one
// table under a lock; calls on one stream are serialised by that stream's own lock, so
// different streams decode in parallel. The last error is kept per thread.

#include <cstdint>
#include <string_view>
#include <vector>

namespace sonomorph {

using DWORD = uint32_t;
using QWORD = uint64_t;
using HSTREAM = DWORD;
using HPLUGIN = DWORD;

inline constexpr DWORD BASS_SAMPLE_FLOAT = 0x100;
inline constexpr DWORD BASS_STREAM_DECODE = 0x200000;
inline constexpr DWORD BASS_POS_BYTE = 0;
inline constexpr DWORD BASS_ATTRIB_FREQ = 1;

inline constexpr DWORD BASS_ACTIVE_STOPPED = 0;
inline constexpr DWORD BASS_ACTIVE_PLAYING = 1;

// Error codes reported by BASS_ErrorGetCode.
inline constexpr int BASS_OK = 0;
inline constexpr int BASS_ERROR_MEM = 1;
inline constexpr int BASS_ERROR_FILEOPEN = 2;
inline constexpr int BASS_ERROR_HANDLE = 5;
inline constexpr int BASS_ERROR_INIT = 8;
inline constexpr int BASS_ERROR_ALREADY = 14;
inline constexpr int BASS_ERROR_ILLTYPE = 19;
inline constexpr int BASS_ERROR_ILLPARAM = 20;
inline constexpr int BASS_ERROR_DEVICE = 23;
inline constexpr int BASS_ERROR_NOTAVAIL = 37;
inline constexpr int BASS_ERROR_FILEFORM = 41;
inline constexpr int BASS_ERROR_CODEC = 44;
inline constexpr int BASS_ERROR_ENDED = 45;
inline constexpr int BASS_ERROR_UNKNOWN = -1;

// Channel types reported in BASS_CHANNELINFO::ctype.
inline constexpr DWORD BASS_CTYPE_STREAM_MP1 = 0x10003;
inline constexpr DWORD BASS_CTYPE_STREAM_MP2 = 0x10004;
inline constexpr DWORD BASS_CTYPE_STREAM_MP3 = 0x10005;
inline constexpr DWORD BASS_CTYPE_STREAM_WV = 0x10500;
inline constexpr DWORD BASS_CTYPE_STREAM_SPX = 0x10c00;
inline constexpr DWORD BASS_CTYPE_STREAM_TTA = 0x10f00;
inline constexpr DWORD BASS_CTYPE_STREAM_OPUS = 0x11200;
inline constexpr DWORD BASS_CTYPE_STREAM_ADX = 0x1f000;
inline constexpr DWORD BASS_CTYPE_STREAM_CD = 0x10200;

// Options of BASS_SetConfigPtr.
/// The CD drive that ".cda" track records are read from: a device path or a disc image
/// (".cue", ".toc", ".nrg") libcdio opens; empty or null: the first CD drive found.
inline constexpr DWORD BASS_CONFIG_CD_DRIVE = 0x10700;

struct BASS_CHANNELINFO {
    DWORD freq = 0;                  // sample rate of the delivered PCM
    DWORD chans = 0;                 // channel count of the delivered PCM
    DWORD flags = 0;                 // the stream's creation flags
    DWORD ctype = 0;                 // BASS_CTYPE_STREAM_...
    DWORD origres = 0;               // bits per sample of a lossless source, else 0
    HPLUGIN plugin = 0;              // the add-on decoding the stream, 0 for the core formats
    const char* filename = nullptr;  // valid while the stream exists
};

/// Starts the library. Only device 0 (no sound output) exists. Calls are counted: each
/// successful BASS_Init is matched by one BASS_Free.
bool BASS_Init(int device, DWORD freq, DWORD flags, void* win, const void* dsguid);

/// File names of the add-ons this library knows, in the order of their plug-in handles
/// (1, 2, ...): the ones the decoder manager loads at start.
std::vector<std::string_view> BASS_AddOnNames();

/// Loads an add-on by its file name ("basswv.dll", ...). Returns 0 with
/// BASS_ERROR_FILEOPEN for add-ons that do not exist here (OptimFROG) or
/// whose decoder is missing from the FFmpeg build. Without an add-on its formats are
/// refused by BASS_StreamCreateFile with BASS_ERROR_FILEFORM.
HPLUGIN BASS_PluginLoad(const char* file, DWORD flags);

/// Opens a decoding stream on a file. Only files (mem false) with offset and length 0
/// and the BASS_STREAM_DECODE flag are supported; BASS_SAMPLE_FLOAT selects 32-bit
/// float PCM instead of 16-bit. The file name is taken literally (never as a URL).
/// Returns 0 on failure.
HSTREAM BASS_StreamCreateFile(bool mem, const void* file, QWORD offset, QWORD length, DWORD flags);

/// Exact length of the decoded PCM in bytes (mode BASS_POS_BYTE); (QWORD)-1 on error.
QWORD BASS_ChannelGetLength(DWORD handle, DWORD mode);
bool BASS_ChannelGetInfo(DWORD handle, BASS_CHANNELINFO* info);
/// Only BASS_ATTRIB_FREQ is available.
bool BASS_ChannelGetAttribute(DWORD handle, DWORD attrib, float* value);
/// Seconds of PCM in `pos` bytes; negative on error.
double BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos);
/// BASS_ACTIVE_PLAYING while data remains, BASS_ACTIVE_STOPPED once everything has been
/// delivered (and for an unknown handle).
DWORD BASS_ChannelIsActive(DWORD handle);
/// Writes up to `length` bytes (rounded down to whole sample frames) of interleaved PCM
/// and returns the count; a call returns less only at the end of the stream. Returns
/// (DWORD)-1 on error; after that the channel is stopped.
DWORD BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length);
/// Not in BASS itself: pieces of the source (packets, frames) the decoder refused so
/// far, each skipped; 0 for an unknown handle.
QWORD BASS_ChannelGetErrors(DWORD handle);
bool BASS_StreamFree(HSTREAM handle);
/// Stops the library at the last matching call: frees every stream still open and
/// forgets the loaded add-ons.
bool BASS_Free();

/// Sets a text option (BASS_CONFIG_CD_DRIVE); streams opened later use it.
bool BASS_SetConfigPtr(DWORD option, const void* value);

/// Error code of the calling thread's last call (BASS_OK after a success).
int BASS_ErrorGetCode();

}  // namespace sonomorph
