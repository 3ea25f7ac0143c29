// Block encoder, two methods. Chains: hash chains over a sliding window with
// one step of lazy matching. Greedy: one hashed position per table slot, the
// first match that pays is taken and stretched back over pending literals.
// Every choice is costed in output bytes, so a match is taken only where it
// is shorter than the literals it replaces by tokenPenalty bytes, and by more
// when its source lies far back or very near (farPenalty, nearPenalty): those
// cost the decoder the most time.
#include "tools/archive_writer.h"

#include <algorithm>
#include <cstring>
#include <memory>

// The greedy method's inner steps, which GCC would otherwise leave as calls
// that cost more than their bodies.
#define ENCODER_INLINE inline __attribute__((always_inline))

namespace {

constexpr uint32_t NoPosition = 0xFFFFFFFFu;
constexpr int MaxHashBits = 20;            // up to a million chains; fewer for small inputs
constexpr uint32_t ShortLengthLimit = 35;  // longer lengths need the extra byte
constexpr uint32_t LazyLengthLimit = 64;   // matches this long are not second-guessed
constexpr uint32_t GoodLength = 16;        // matches this long get a shallower second look
constexpr int SkipShift = 5;               // every 32 misses in a row widen the step by one
constexpr uint32_t ProgressStep = 1u << 20;

// Greedy: 16 K buckets of two 8-byte slots stay in a core's own cache.
constexpr int GreedyHashBits = 14;
constexpr int GreedySkipShift = 6;         // every 64 misses in a row widen the step by one
constexpr uint32_t GreedyLazyLength = 16;  // shorter matches get a second look one byte later

struct Match {
    uint32_t length;
    uint32_t distance;
    int saving;  // literal bytes replaced minus the token's bytes
};

struct MatchCosts {
    int tokenPenalty;
    uint32_t farDistance;
    int farPenalty;
    uint32_t nearDistance;
    int nearPenalty;
};

struct MatchFinder {
    const uint8_t* input;
    int hashShift;  // 32 minus the bits of a hash
    uint32_t size;
    uint32_t maxDistance;
    uint32_t windowMask;
    int chainDepth;
    uint32_t niceLength;
    MatchCosts costs;
    std::vector<uint32_t> head;
    std::vector<uint32_t> previous;  // circular, one slot per window position
};

ENCODER_INLINE uint32_t Read32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

uint32_t Hash4(const MatchFinder& f, const uint8_t* p)
{
    return (Read32(p) * 2654435761u) >> f.hashShift;
}

// Five bytes hashed: four-byte matches rarely pay, and the fifth byte
// spreads binary data (with its many zero bytes) over more slots.
ENCODER_INLINE uint32_t Hash5(const uint8_t* p, int shift)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return uint32_t(((v << 24) * 0x9E3779B97F4A7C15ull) >> shift);
}

ENCODER_INLINE int DistanceBytes(uint32_t distance)
{
    uint32_t d = distance - 1;
    return d < 0x100 ? 1 : d < 0x10000 ? 2
                                       : 3;
}

ENCODER_INLINE int TokenBytes(uint32_t length, uint32_t distance)
{
    return 2 + DistanceBytes(distance) + (length > ShortLengthLimit ? 1 : 0);
}

ENCODER_INLINE int Saving(const MatchCosts& costs, uint32_t length, uint32_t distance)
{
    return int(length) - TokenBytes(length, distance) - costs.tokenPenalty -
           (distance > costs.farDistance ? costs.farPenalty : 0) -
           (distance < costs.nearDistance ? costs.nearPenalty : 0);
}

ENCODER_INLINE uint32_t CommonLength(const uint8_t* a, const uint8_t* b, uint32_t limit)
{
    uint32_t n = 0;
    while (n + 8 <= limit) {
        uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (x != y) {
            return n + (__builtin_ctzll(x ^ y) >> 3);
        }
        n += 8;
    }
    while (n < limit && a[n] == b[n]) {
        n++;
    }
    return n;
}

void Insert(MatchFinder& f, uint32_t pos)
{
    uint32_t h = Hash4(f, f.input + pos);
    f.previous[pos & f.windowMask] = f.head[h];
    f.head[h] = pos;
}

// Best match at pos among the hashed earlier positions; saving <= 0 when none pays.
Match FindMatch(const MatchFinder& f, uint32_t pos, int chainDepth)
{
    Match best {0, 0, 0};
    uint32_t limit = std::min(EncoderMaxMatch, f.size - pos);
    if (limit < EncoderMinMatch) {
        return best;
    }
    const uint8_t* here = f.input + pos;
    uint32_t candidate = f.head[Hash4(f, here)];
    for (int depth = chainDepth; depth > 0 && candidate != NoPosition; depth--) {
        uint32_t distance = pos - candidate;
        if (candidate >= pos || distance > f.maxDistance) {
            break;
        }
        const uint8_t* there = f.input + candidate;
        // Candidates only get farther, so only a longer match can pay more,
        // unless the best so far pays the near penalty.
        bool nearBest = best.distance < f.costs.nearDistance;
        if (there[best.length] == here[best.length] || nearBest) {
            uint32_t length = CommonLength(here, there, limit);
            if (length >= EncoderMinMatch && (length > best.length || nearBest)) {
                int saving = Saving(f.costs, length, distance);
                if (saving > best.saving || best.length == 0) {
                    best = {length, distance, saving};
                }
                if (length >= f.niceLength || length == limit) {
                    break;
                }
            }
        }
        uint32_t next = f.previous[candidate & f.windowMask];
        if (next >= candidate) {
            break;  // overwritten slot: the chain ends here
        }
        candidate = next;
    }
    return best;
}

ENCODER_INLINE uint8_t* PutLiteral(uint8_t* out, uint8_t byte, uint8_t escape)
{
    *out++ = byte;
    if (byte == escape) {
        *out++ = escape;
    }
    return out;
}

// A run of literals: short ones byte by byte, long ones copied between
// escape bytes (the rarest byte, so the copies are long).
uint8_t* PutLiterals(uint8_t* out, const uint8_t* bytes, size_t count, uint8_t escape)
{
    if (count < 16) {
        for (size_t i = 0; i < count; i++) {
            out = PutLiteral(out, bytes[i], escape);
        }
        return out;
    }
    while (count > 0) {
        const void* found = std::memchr(bytes, escape, count);
        size_t run = found ? size_t(static_cast<const uint8_t*>(found) - bytes) + 1 : count;
        std::memcpy(out, bytes, run);
        out += run;
        if (found) {
            *out++ = escape;
        }
        bytes += run;
        count -= run;
    }
    return out;
}

ENCODER_INLINE uint8_t* PutMatch(uint8_t* out, uint32_t length, uint32_t distance, uint8_t escape)
{
    uint32_t lengthCode = length - EncoderMinMatch;
    int distanceBytes = DistanceBytes(distance);
    uint32_t t = ((lengthCode & 31) << 3) | uint32_t(distanceBytes - 1);
    if (lengthCode > 31) {
        t |= 4;
    }
    *out++ = escape;
    *out++ = uint8_t(t >= escape ? t + 1 : t);  // the escape's own value is reserved
    if (lengthCode > 31) {
        *out++ = uint8_t(lengthCode >> 5);
    }
    uint32_t d = distance - 1;
    for (int i = 0; i < distanceBytes; i++) {
        *out++ = uint8_t(d >> (8 * i));
    }
    return out;
}

void PutU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++) {
        p[i] = uint8_t(v >> (8 * i));
    }
}

MatchCosts CostsOf(const EncoderSettings& settings)
{
    return {std::max(0, settings.tokenPenalty), settings.farDistance, std::max(0, settings.farPenalty),
            settings.nearDistance, std::max(0, settings.nearPenalty)};
}

uint8_t* EncodeChains(const uint8_t* input, uint32_t size, const EncoderSettings& settings, uint32_t window,
                      uint8_t escape, uint8_t* out)
{
    MatchFinder f;
    f.input = input;
    f.size = size;
    f.maxDistance = window;
    uint32_t slots = 1;
    while (slots <= window && slots < f.size) {
        slots <<= 1;  // more slots than distances kept
    }
    f.windowMask = slots - 1;
    f.chainDepth = std::max(1, settings.chainDepth);
    f.costs = CostsOf(settings);
    f.niceLength = std::clamp<uint32_t>(settings.niceLength, EncoderMinMatch, EncoderMaxMatch);
    int hashBits = 12;
    while (hashBits < MaxHashBits && (uint32_t(1) << hashBits) < size) {
        hashBits++;
    }
    f.hashShift = 32 - hashBits;
    f.head.assign(size_t(1) << hashBits, NoPosition);
    f.previous.assign(slots, NoPosition);

    uint32_t pos = 0;
    uint32_t inserted = 0;  // positions below this are in the chains
    auto insertUpTo = [&](uint32_t end) {
        uint32_t last = f.size >= EncoderMinMatch ? f.size - EncoderMinMatch + 1 : 0;
        end = std::min(end, last);
        for (; inserted < end; inserted++) {
            Insert(f, inserted);
        }
    };
    uint32_t misses = 0;  // positions searched in vain since the last match
    uint32_t nextReport = ProgressStep;
    while (pos < f.size) {
        if (pos >= nextReport && settings.progress) {
            settings.progress(pos, settings.progressContext);
            nextReport = pos + ProgressStep;
        }
        insertUpTo(pos);
        Match match = FindMatch(f, pos, f.chainDepth);
        if (match.saving <= 0) {
            // Data that keeps failing to match is searched ever more sparsely,
            // so incompressible files pass quickly; a match resets the pace.
            uint32_t step = std::min<uint32_t>(1 + (++misses >> SkipShift), f.size - pos);
            for (uint32_t i = 0; i < step; i++) {
                out = PutLiteral(out, input[pos + i], escape);
            }
            pos += step;
            if (step > 1) {
                inserted = std::max(inserted, pos - 1);
            }
            continue;
        }
        misses = 0;
        // Lazy step: a literal now may buy a better match one byte later.
        // Long matches are kept as found, and a good one earns a shorter second look.
        while (pos + 1 < f.size && match.length < LazyLengthLimit) {
            insertUpTo(pos + 1);
            Match next = FindMatch(f, pos + 1, match.length >= GoodLength ? f.chainDepth / 4 + 1 : f.chainDepth);
            int literalCost = input[pos] == escape ? 2 : 1;
            if (next.saving - literalCost <= match.saving - 1) {
                break;
            }
            out = PutLiteral(out, input[pos], escape);
            pos++;
            match = next;
        }
        out = PutMatch(out, match.length, match.distance, escape);
        pos += match.length;
    }
    return out;
}

struct GreedySlot {
    uint32_t position;
    uint32_t bytes;  // the first four bytes there
};

struct GreedyFinder {
    const uint8_t* input;
    uint32_t size;
    uint32_t window;
    int hashShift;  // 64 minus the bits of a hash
    MatchCosts costs;
    // Two ways per hash, the later position first, each with its bytes: a
    // candidate that cannot match is told without reading the input there.
    std::vector<GreedySlot> table;
};

ENCODER_INLINE bool Usable(const GreedyFinder& f, GreedySlot slot, uint32_t pos, uint32_t bytes)
{
    return slot.bytes == bytes && pos - slot.position - 1 < f.window;  // distance 1..window
}

// The match of pos with candidate, stretched forward and back as far as anchor.
ENCODER_INLINE Match Extend(const GreedyFinder& f, uint32_t pos, uint32_t candidate, uint32_t anchor, uint32_t* start)
{
    const uint8_t* in = f.input;
    uint32_t length = EncoderMinMatch + CommonLength(in + pos + EncoderMinMatch, in + candidate + EncoderMinMatch,
                                                     std::min(EncoderMaxMatch, f.size - pos) - EncoderMinMatch);
    uint32_t back = 0;
    uint32_t backLimit = std::min(pos - anchor, candidate);
    while (back < backLimit && in[pos - back - 1] == in[candidate - back - 1]) {
        back++;
    }
    back = std::min(back, EncoderMaxMatch - length);
    *start = pos - back;
    length += back;
    uint32_t distance = pos - candidate;
    return {length, distance, Saving(f.costs, length, distance)};
}

// The better of a bucket's usable candidates for pos (at least one is).
ENCODER_INLINE Match BestOfBucket(const GreedyFinder& f, GreedySlot first, bool firstUsable, GreedySlot second, bool secondUsable,
                                  uint32_t pos, uint32_t anchor, uint32_t* start)
{
    Match best {0, 0, 0};
    if (firstUsable) {
        best = Extend(f, pos, first.position, anchor, start);
        // The older candidate is worth stretching only if it goes on past the later one's end.
        uint32_t end = pos + best.length - (pos - *start);
        secondUsable = secondUsable && end < f.size && f.input[end] == f.input[second.position + (end - pos)];
    }
    if (secondUsable) {
        uint32_t otherStart;
        Match other = Extend(f, pos, second.position, anchor, &otherStart);
        if (!firstUsable || other.saving > best.saving) {
            best = other;
            *start = otherStart;
        }
    }
    return best;
}

// Looks pos up and puts it first in its bucket. Saving <= 0 when nothing pays.
ENCODER_INLINE Match ProbeGreedy(GreedyFinder& f, uint32_t pos, uint32_t anchor, uint32_t* start)
{
    uint32_t bytes = Read32(f.input + pos);
    GreedySlot* bucket = &f.table[size_t(Hash5(f.input + pos, f.hashShift)) * 2];
    GreedySlot first = bucket[0], second = bucket[1];
    bucket[1] = first;
    bucket[0] = {pos, bytes};
    bool firstUsable = Usable(f, first, pos, bytes), secondUsable = Usable(f, second, pos, bytes);
    if (!firstUsable && !secondUsable) {
        return {0, 0, 0};
    }
    return BestOfBucket(f, first, firstUsable, second, secondUsable, pos, anchor, start);
}

ENCODER_INLINE void InsertGreedy(GreedyFinder& f, uint32_t pos)
{
    GreedySlot* bucket = &f.table[size_t(Hash5(f.input + pos, f.hashShift)) * 2];
    bucket[1] = bucket[0];
    bucket[0] = {pos, Read32(f.input + pos)};
}

uint8_t* EncodeGreedy(const uint8_t* input, uint32_t size, const EncoderSettings& settings, uint32_t window,
                      uint8_t escape, uint8_t* out)
{
    if (size < 9) {
        return PutLiterals(out, input, size, escape);
    }
    GreedyFinder f;
    f.input = input;
    f.size = size;
    f.window = window;
    f.costs = CostsOf(settings);
    int hashBits = 9;
    while (hashBits < GreedyHashBits && (uint32_t(1) << hashBits) < size) {
        hashBits++;
    }
    f.hashShift = 64 - hashBits;
    // An unused slot names position 0 with its true bytes: a candidate like any other.
    f.table.assign(size_t(2) << hashBits, {0, Read32(input)});

    uint32_t anchor = 0;  // first byte not yet written
    uint32_t pos = 0;
    uint32_t misses = 0;
    uint32_t nextReport = settings.progress ? ProgressStep : UINT32_MAX;
    const uint32_t lastProbe = size - 9;  // Hash5 reads 8 bytes, at pos and pos + 1
    while (pos <= lastProbe) {
        if (pos >= nextReport) {
            settings.progress(pos, settings.progressContext);
            nextReport = pos + ProgressStep;
        }
        uint32_t start = pos;
        Match match = ProbeGreedy(f, pos, anchor, &start);
        if (match.saving <= 0) {
            // Data that keeps failing to match is searched ever more sparsely.
            pos += 1 + (misses++ >> GreedySkipShift);
            continue;
        }
        misses = 0;
        // One lazy look at a short match: the match one byte later may save more.
        if (match.length < GreedyLazyLength) {
            uint32_t nextStart = pos + 1;
            Match next = ProbeGreedy(f, pos + 1, anchor, &nextStart);
            if (next.saving > match.saving + 1) {
                match = next;
                start = nextStart;
            }
        } else {
            InsertGreedy(f, pos + 1);
        }
        out = PutLiterals(out, input + anchor, start - anchor, escape);
        out = PutMatch(out, match.length, match.distance, escape);
        pos = start + match.length;
        anchor = pos;
        // Positions inside the match, for the matches that follow it.
        if (start + 1 < pos && start + 1 <= lastProbe) {
            InsertGreedy(f, start + 1);
        }
        if (pos <= lastProbe + 2) {
            InsertGreedy(f, pos - 2);
        }
    }
    return PutLiterals(out, input + anchor, size - anchor, escape);
}

}  // namespace

bool EncoderSettingsForLevel(int level, EncoderSettings* settings)
{
    if (level < EncoderFastestLevel || level > EncoderBestLevel) {
        return false;
    }
    EncoderSettings s;
    if (level == EncoderFastestLevel) {
        // Size alone decides: the far and near penalties would cost it about 2 %.
        s.method = EncoderMethod::Greedy;
        s.tokenPenalty = 1;
        s.farPenalty = 0;
        s.nearPenalty = 0;
    }
    *settings = s;
    return true;
}

size_t ArchiveEncodeBound(size_t inputBytes)
{
    // Matches are taken only where they save bytes, so the worst case is all
    // literals, of which at most 1/256 are the (least frequent) escape byte.
    return EncoderBlockHeaderSize + inputBytes + inputBytes / 256 + 1;
}

uint8_t ChooseEscapeByte(const uint8_t* input, size_t inputBytes)
{
    // Four tables in turn, so that runs of one byte value do not wait on one counter.
    size_t counts[4][256] = {};
    size_t i = 0;
    for (; i + 4 <= inputBytes; i += 4) {
        counts[0][input[i]]++;
        counts[1][input[i + 1]]++;
        counts[2][input[i + 2]]++;
        counts[3][input[i + 3]]++;
    }
    for (; i < inputBytes; i++) {
        counts[0][input[i]]++;
    }
    int best = 0;
    size_t bestCount = SIZE_MAX;
    for (int b = 0; b < 256; b++) {
        size_t count = counts[0][b] + counts[1][b] + counts[2][b] + counts[3][b];
        if (count < bestCount) {
            best = b;
            bestCount = count;
        }
    }
    return uint8_t(best);
}

std::vector<uint8_t> ArchiveEncode(const uint8_t* input, size_t inputBytes, const EncoderSettings& settings)
{
    if (ArchiveEncodeBound(inputBytes) > 0xFFFFFFFFu) {
        return {};  // sizes are 32-bit
    }
    uint8_t escape = ChooseEscapeByte(input, inputBytes);
    // Worked in a buffer left uninitialised (zeroing it would cost the fast
    // method a tenth of its time), then copied out at its final size.
    std::unique_ptr<uint8_t[]> block(new uint8_t[ArchiveEncodeBound(inputBytes)]);
    uint32_t size = uint32_t(inputBytes);
    uint32_t window = std::clamp<uint32_t>(settings.windowBytes, 256, EncoderMaxDistance);
    uint8_t* tokens = block.get() + EncoderBlockHeaderSize;
    uint8_t* end = settings.method == EncoderMethod::Greedy
                       ? EncodeGreedy(input, size, settings, window, escape, tokens)
                       : EncodeChains(input, size, settings, window, escape, tokens);
    PutU32(block.get(), size);
    PutU32(block.get() + 4, uint32_t(end - block.get()));
    block[8] = escape;
    return std::vector<uint8_t>(block.get(), end);
}
