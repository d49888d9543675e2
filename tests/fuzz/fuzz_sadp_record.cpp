// A device record as the vendor's discovery library hands it to the device
// callback: a block of the record's size, whose texts need not be ended.

#include "device/camera.h"
#include "device/sadp_api.h"

#include "fuzz_support.h"

#include <cstring>
#include <memory>

VANTRELL_FUZZ_SET_UP

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Exactly the record's size on the heap, so that a read past its end is
    // caught; short inputs are padded with zero bytes.
    const std::unique_ptr<uint8_t[]> record(new uint8_t[sadp_record::record_size]());
    std::memcpy(record.get(), data, std::min(size, sadp_record::record_size));
    sadp_record::result_code(record.get());
    sadp_record::activation_byte(record.get());
    camera c;
    c.from_sadp(record.get());
    c.short_key();
    return 0;
}
