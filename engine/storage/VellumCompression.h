// Buffer-to-buffer compression for saved tables and BLOB blocks: zlib, bzip2 and the engine's own
// PPM compressor behind one pair of dispatchers, the algorithm names used in SQL, and the CRC-32
// that guards BLOB blocks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Exceptions.h"

namespace vellum {

// Compression algorithm id, stored as one byte.
using TVellumCompressionAlgorithm = uint8_t;
// Compression mode 0..9: zlib level, bzip2 block size in 100,000 bytes, or PPM order and memory.
using TVellumCompressionMode = uint8_t;

inline constexpr TVellumCompressionAlgorithm caNONE = 0;
inline constexpr TVellumCompressionAlgorithm caZLIB = 1;
inline constexpr TVellumCompressionAlgorithm caBZIP = 2;
inline constexpr TVellumCompressionAlgorithm caPPM = 3;
inline constexpr TVellumCompressionAlgorithm caLast = caPPM;

// Names in id order: "NONE", "ZLIB", "BZIP", "PPM".
extern const std::string CompressionAlgorithmNames[4];

// PPM order and memory (MB) by mode 1..9 (index 0 unused).
extern const uint8_t PPMModelOrder[10];
extern const uint8_t PPMModelMemoryMB[10];

// Output buffers are heap blocks owned by the caller; a vector releases them on its own.
using TVellumCompressionBuffer = std::vector<uint8_t>;

// Exceptions of the zlib and bzip2 wrappers. None leaves CompressBuffer or DecompressBuffer.
class EZlibError : public tw::Exception { using tw::Exception::Exception; };
class ECompressionError : public EZlibError { using EZlibError::EZlibError; };
class EBZip2Error : public tw::Exception { using tw::Exception::Exception; };
class EBZCompressionError : public EBZip2Error { using EBZip2Error::EBZip2Error; };
class EBZDecompressionError : public EBZip2Error { using EBZip2Error::EBZip2Error; };

// Upper-cases Name and returns the id of the matching algorithm name, NONE when none matches.
TVellumCompressionAlgorithm GetCompressionAlgorithmByName(const std::string& Name);
// The name of Id 0..3; any other id raises tw::ERangeError.
const std::string& GetCompressionAlgorithmName(TVellumCompressionAlgorithm Id);

// Compresses InSize bytes. True when OutBuf holds OutSize (> 0) bytes of compressed data; false
// for NONE, an empty input, an unknown algorithm, an invalid mode or any failure (OutSize is then
// 0 and OutBuf empty). Never throws.
bool CompressBuffer(TVellumCompressionAlgorithm Algorithm, TVellumCompressionMode Mode, const void* InBuf,
                    int64_t InSize, TVellumCompressionBuffer& OutBuf, int64_t& OutSize) noexcept;

// Decompresses InSize bytes. OutSize comes in as the expected uncompressed size (0 when unknown,
// which only zlib and bzip2 accept; PPM needs the true size and never decodes more) and goes out
// as the real size. True when OutSize > 0; on failure OutSize is 0 and OutBuf empty. Never throws.
bool DecompressBuffer(TVellumCompressionAlgorithm Algorithm, const void* InBuf, int64_t InSize,
                      int64_t& OutSize, TVellumCompressionBuffer& OutBuf) noexcept;

// Continues a CRC-32 (reflected polynomial 0xEDB88320) from Crc over Len bytes, without the usual
// inversion before and after: CRC32(0, "abc", 3) = 0xCA6598D0. A nil buffer or Len <= 0 gives Crc.
uint32_t CRC32(uint32_t Crc, const void* Buf, int64_t Len);

// --- wrappers used by the dispatchers
void ZCompressBuffer(const void* InBuf, int64_t InSize, TVellumCompressionBuffer& OutBuf, int Level,
                     int64_t& OutSize);
// Raises nothing of its own: corrupt input gives an empty OutBuf and OutSize 0.
void ZDecompressBuffer(const void* InBuf, int64_t InSize, int64_t OutEstimate, int64_t& OutSize,
                       TVellumCompressionBuffer& OutBuf);
void BZCompressBuffer(const void* InBuf, int64_t InSize, TVellumCompressionBuffer& OutBuf, int BlockSize100k,
                      int64_t& OutSize);
void BZDecompressBuffer(const void* InBuf, int64_t InSize, int64_t OutEstimate, int64_t& OutSize,
                        TVellumCompressionBuffer& OutBuf);

// Return Code when it is not negative, else raise (texts: "ZLib error <code>: <message>",
// "error <code>").
int ZCheck(int Code);
int BZCompressCheck(int Code);
int BZDecompressCheck(int Code);
// Raises EBZip2Error "Compression Error <code>" for an internal error of the bzip2 library.
[[noreturn]] void BZInternalError(int ErrCode);

} // namespace vellum
