// Writes the damaged variants that packed_damage.sh packs into launchers:
//   hard_variants SEED COUNT DIR
// DIR (a Linux path) receives vN.bin for N from 0 to COUNT-1, the same
// variants that the packed-damage test works out again from the seed.
#include <stdio.h>
#include <stdlib.h>

#include "tests/hard/damage_variants.h"
#include "tests/hard/hard_support.h"
#include "tests/support/process.h"

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: hard_variants SEED COUNT DIR\n");
        return 2;
    }
    uint64_t seed = strtoull(argv[1], nullptr, 0);
    uint32_t count = static_cast<uint32_t>(strtoul(argv[2], nullptr, 0));
    std::wstring dir = wine_path(argv[3]);
    std::vector<BaseData> bases = checked_bases(read_file(wine_path(HARD_TINY_APP)));
    for (uint32_t i = 0; i < count; ++i) {
        Variant v = make_variant(bases, seed, i);
        std::wstring path = dir + L"\\v" + std::to_wstring(i) + L".bin";
        write_file(path, v.data);
        if (read_file(path) != v.data) {
            fprintf(stderr, "hard_variants: cannot write %s\n", narrow(path).c_str());
            return 1;
        }
    }
    return 0;
}
