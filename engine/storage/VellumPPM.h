// The engine's own PPM compressor (PPMd variant G: information inheritance, binary contexts,
// secondary escape estimation, carry-less range coder) behind compression algorithm 3.
//
// Every call builds its own model and coder, so compressions and decompressions may run on
// several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vellum {

// Counters of one run, for tests and diagnostics.
struct TVellumPPMRunInfo {
    uint32_t Restarts = 0;  // model restarts after the first start (memory ran out)
    uint32_t Anomalies = 0; // model states that could not be followed; each restarted the model
};

// The 32-bit word that opens every stream: bits 0-3 order - 1, bits 4-11 memory MB - 1,
// bits 12-31 the variant (6).
uint32_t PPMHeaderWord(int Order, int MemoryMB);

// Compresses InSize bytes into OutBuf (OutCapacity bytes; callers size it InSize + InSize div 20
// + 50). Order 1..16, memory 1..256 MB. Returns the bytes written, header included, or 0 when the
// parameters are invalid, the model memory cannot be had or the result would not fit.
size_t PPMCompress(const uint8_t* InBuf, size_t InSize, uint8_t* OutBuf, size_t OutCapacity,
                   int Order, int MemoryMB, TVellumPPMRunInfo* Info = nullptr);

// Decompresses a stream written by PPMCompress into OutBuf, never writing more than OutCapacity
// bytes. Returns the bytes decoded, or 0 for a bad header, a stream that decodes to more than
// OutCapacity bytes, or when the model memory cannot be had.
size_t PPMDecompress(const uint8_t* InBuf, size_t InSize, uint8_t* OutBuf, size_t OutCapacity,
                     TVellumPPMRunInfo* Info = nullptr);

} // namespace vellum
