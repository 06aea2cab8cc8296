#pragma once
// The decompression half of the Monkey's Audio library's flat interface, over FFmpeg's
// Monkey's Audio demuxer and decoder (every file version FFmpeg reads).

#include <cstdint>
#include <memory>
#include <string>

namespace sonomorph {

namespace ape {
class Decompressor;
}

using APE_DECOMPRESS_HANDLE = ape::Decompressor*;

/// Fields of c_APEDecompress_GetInfo.
enum APE_DECOMPRESS_FIELDS : int {
    APE_INFO_FILE_VERSION = 1000,
    APE_INFO_COMPRESSION_LEVEL = 1001,
    APE_INFO_FORMAT_FLAGS = 1002,
    APE_INFO_SAMPLE_RATE = 1003,
    APE_INFO_BITS_PER_SAMPLE = 1004,
    APE_INFO_BYTES_PER_SAMPLE = 1005,
    APE_INFO_CHANNELS = 1006,
    APE_INFO_BLOCK_ALIGN = 1007,
    APE_DECOMPRESS_TOTAL_BLOCKS = 2002,
};

/// Result codes (0 is success).
enum APE_DECOMPRESS_RESULT : int {
    APE_DECOMPRESS_SUCCESS = 0,
    APE_DECOMPRESS_ERROR_IO_READ = 1000,
    APE_DECOMPRESS_ERROR_INVALID_INPUT_FILE = 1002,
    APE_DECOMPRESS_ERROR_DECOMPRESSING_FRAME = 1011,
};

/// Opens a Monkey's Audio file; null when it cannot be opened or decoded (the reason in
/// *errorCode when that is given). Release with c_APEDecompress_Destroy.
APE_DECOMPRESS_HANDLE c_APEDecompress_Create(const char* fileName, int* errorCode);
void c_APEDecompress_Destroy(APE_DECOMPRESS_HANDLE handle);

/// Fills `buffer` with up to `blocks` interleaved little-endian sample frames in the
/// file's own layout (8-bit unsigned, 16-bit or packed 24-bit signed); *retrieved is 0 at
/// the end. A file that ends before its stated length, or a frame that does not decode,
/// gives a non-zero result.
int c_APEDecompress_GetData(APE_DECOMPRESS_HANDLE handle, char* buffer, int blocks, int* retrieved);

/// One of the fields above; 0 for others. The two parameters are unused.
int c_APEDecompress_GetInfo(APE_DECOMPRESS_HANDLE handle, APE_DECOMPRESS_FIELDS field, int param1,
                            int param2);

}  // namespace sonomorph
