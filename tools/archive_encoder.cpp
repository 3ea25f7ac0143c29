// Block encoder: hash chains over a sliding window with one step of lazy
// matching. Every choice is costed in output bytes, so a match is taken only
// where it is shorter than the literals it replaces by tokenPenalty bytes,
// and by more when its source lies far back or very near (farPenalty,
// nearPenalty): those cost the decoder the most time.
#include "tools/archive_writer.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t NoPosition = 0xFFFFFFFFu;
constexpr int MaxHashBits = 20;            // up to a million chains; fewer for small inputs
constexpr uint32_t ShortLengthLimit = 35;  // longer lengths need the extra byte
constexpr uint32_t LazyLengthLimit = 64;   // matches this long are not second-guessed
constexpr uint32_t GoodLength = 16;        // matches this long get a shallower second look
constexpr int SkipShift = 5;
constexpr uint32_t ProgressStep = 1u << 20;  // every 32 misses in a row widen the step by one

struct Match {
    uint32_t length;
    uint32_t distance;
    int saving;  // literal bytes replaced minus the token's bytes
};

struct MatchFinder {
    const uint8_t* input;
    int hashShift;  // 32 minus the bits of a hash
    uint32_t size;
    uint32_t maxDistance;
    uint32_t windowMask;
    int chainDepth;
    uint32_t niceLength;
    int tokenPenalty;
    uint32_t farDistance;
    int farPenalty;
    uint32_t nearDistance;
    int nearPenalty;
    std::vector<uint32_t> head;
    std::vector<uint32_t> previous;  // circular, one slot per window position
};

uint32_t Read32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

uint32_t Hash4(const MatchFinder& f, const uint8_t* p)
{
    return (Read32(p) * 2654435761u) >> f.hashShift;
}

int DistanceBytes(uint32_t distance)
{
    uint32_t d = distance - 1;
    return d < 0x100 ? 1 : d < 0x10000 ? 2
                                       : 3;
}

int TokenBytes(uint32_t length, uint32_t distance)
{
    return 2 + DistanceBytes(distance) + (length > ShortLengthLimit ? 1 : 0);
}

uint32_t CommonLength(const uint8_t* a, const uint8_t* b, uint32_t limit)
{
    uint32_t n = 0;
    while (n + 8 <= limit) {
        uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (x != y) return n + (__builtin_ctzll(x ^ y) >> 3);
        n += 8;
    }
    while (n < limit && a[n] == b[n]) n++;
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
    if (limit < EncoderMinMatch) return best;
    const uint8_t* here = f.input + pos;
    uint32_t candidate = f.head[Hash4(f, here)];
    for (int depth = chainDepth; depth > 0 && candidate != NoPosition; depth--) {
        uint32_t distance = pos - candidate;
        if (candidate >= pos || distance > f.maxDistance) break;
        const uint8_t* there = f.input + candidate;
        // Candidates only get farther, so only a longer match can pay more,
        // unless the best so far pays the near penalty.
        bool nearBest = best.distance < f.nearDistance;
        if (there[best.length] == here[best.length] || nearBest) {
            uint32_t length = CommonLength(here, there, limit);
            if (length >= EncoderMinMatch && (length > best.length || nearBest)) {
                int saving = int(length) - TokenBytes(length, distance) - f.tokenPenalty -
                             (distance > f.farDistance ? f.farPenalty : 0) -
                             (distance < f.nearDistance ? f.nearPenalty : 0);
                if (saving > best.saving || best.length == 0) best = {length, distance, saving};
                if (length >= f.niceLength || length == limit) break;
            }
        }
        uint32_t next = f.previous[candidate & f.windowMask];
        if (next >= candidate) break;  // overwritten slot: the chain ends here
        candidate = next;
    }
    return best;
}

void PutLiteral(std::vector<uint8_t>& out, uint8_t byte, uint8_t escape)
{
    out.push_back(byte);
    if (byte == escape) out.push_back(escape);
}

void PutMatch(std::vector<uint8_t>& out, uint32_t length, uint32_t distance, uint8_t escape)
{
    uint32_t lengthCode = length - EncoderMinMatch;
    int distanceBytes = DistanceBytes(distance);
    uint32_t t = ((lengthCode & 31) << 3) | uint32_t(distanceBytes - 1);
    if (lengthCode > 31) t |= 4;
    out.push_back(escape);
    out.push_back(uint8_t(t >= escape ? t + 1 : t));  // the escape's own value is reserved
    if (lengthCode > 31) out.push_back(uint8_t(lengthCode >> 5));
    uint32_t d = distance - 1;
    for (int i = 0; i < distanceBytes; i++) out.push_back(uint8_t(d >> (8 * i)));
}

void PutU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

size_t ArchiveEncodeBound(size_t inputBytes)
{
    // Matches are taken only where they save bytes, so the worst case is all
    // literals, of which at most 1/256 are the (least frequent) escape byte.
    return EncoderBlockHeaderSize + inputBytes + inputBytes / 256 + 1;
}

uint8_t ChooseEscapeByte(const uint8_t* input, size_t inputBytes)
{
    size_t counts[256] = {};
    for (size_t i = 0; i < inputBytes; i++) counts[input[i]]++;
    int best = 0;
    for (int b = 1; b < 256; b++)
        if (counts[b] < counts[best]) best = b;
    return uint8_t(best);
}

std::vector<uint8_t> ArchiveEncode(const uint8_t* input, size_t inputBytes,
                                   const EncoderSettings& settings)
{
    std::vector<uint8_t> out;
    if (ArchiveEncodeBound(inputBytes) > 0xFFFFFFFFu) return out;  // sizes are 32-bit
    uint8_t escape = ChooseEscapeByte(input, inputBytes);
    out.reserve(ArchiveEncodeBound(inputBytes));
    out.resize(EncoderBlockHeaderSize);
    out[8] = escape;

    MatchFinder f;
    f.input = input;
    f.size = uint32_t(inputBytes);
    uint32_t window = std::clamp<uint32_t>(settings.windowBytes, 256, EncoderMaxDistance);
    f.maxDistance = window;
    uint32_t slots = 1;
    while (slots <= window && slots < f.size) slots <<= 1;  // more slots than distances kept
    f.windowMask = slots - 1;
    f.chainDepth = std::max(1, settings.chainDepth);
    f.tokenPenalty = std::max(0, settings.tokenPenalty);
    f.farDistance = settings.farDistance;
    f.farPenalty = std::max(0, settings.farPenalty);
    f.nearDistance = settings.nearDistance;
    f.nearPenalty = std::max(0, settings.nearPenalty);
    f.niceLength = std::clamp<uint32_t>(settings.niceLength, EncoderMinMatch, EncoderMaxMatch);
    int hashBits = 12;
    while (hashBits < MaxHashBits && (size_t(1) << hashBits) < inputBytes) hashBits++;
    f.hashShift = 32 - hashBits;
    f.head.assign(size_t(1) << hashBits, NoPosition);
    f.previous.assign(slots, NoPosition);

    uint32_t pos = 0;
    uint32_t inserted = 0;  // positions below this are in the chains
    auto insertUpTo = [&](uint32_t end) {
        uint32_t last = f.size >= EncoderMinMatch ? f.size - EncoderMinMatch + 1 : 0;
        end = std::min(end, last);
        for (; inserted < end; inserted++) Insert(f, inserted);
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
            for (uint32_t i = 0; i < step; i++) PutLiteral(out, input[pos + i], escape);
            pos += step;
            if (step > 1) inserted = std::max(inserted, pos - 1);
            continue;
        }
        misses = 0;
        // Lazy step: a literal now may buy a better match one byte later.
        // Long matches are kept as found, and a good one earns a shorter second look.
        while (pos + 1 < f.size && match.length < LazyLengthLimit) {
            insertUpTo(pos + 1);
            Match next = FindMatch(f, pos + 1, match.length >= GoodLength ? f.chainDepth / 4 + 1 : f.chainDepth);
            int literalCost = input[pos] == escape ? 2 : 1;
            if (next.saving - literalCost <= match.saving - 1) break;
            PutLiteral(out, input[pos], escape);
            pos++;
            match = next;
        }
        PutMatch(out, match.length, match.distance, escape);
        pos += match.length;
    }
    PutU32(out.data(), f.size);
    PutU32(out.data() + 4, uint32_t(out.size()));
    return out;
}
