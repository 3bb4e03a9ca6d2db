// The attached data that the packer linked into this executable. Kept apart
// from the unpacker so that programs without linked data (tests) can use it.
#include "payload/attached_data.h"
#include "payload/unpack.h"

void open_attached_data()
{
    open_attached_data_at(quelta_attached_data, quelta_attached_data_length);
}
