// Writes the benchmark's data, the same bytes on every machine:
//   gen_data text FILE MIB   English-like text with rare and common words
//   gen_data run FILE MIB    one letter "a", repeated
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Generates a benchmark file whose bytes depend only on the arguments, since every random choice
// comes from one fixed-seed generator. main turns the MiB count into bytes, opens the file and
// hands both to Text or Run. Text draws its words through ZipfRank and its capitals, punctuation
// and line lengths straight from Next, and all of them advance the same state. Adding, removing or
// reordering a draw therefore changes every choice after it, and results measured on the older
// data no longer compare.
std::uint64_t state = 0x9E3779B97F4A7C15ull;

// The seed must not be zero: the shifts and XORs would keep a zero state at zero for good. The
// multiplication shapes the returned value only and is not stored back.
std::uint64_t Next() { // xorshift64*: fixed, unlike the standard distributions
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545F4914F6CDD1Dull;
}

// The order is the frequency: ZipfRank returns an index into this table, so moving an entry
// changes how often the word occurs and with it the generated data.
const char* const WORDS[] = {
    "the",     "of",      "and",      "to",        "a",         "in",        "is",      "that",
    "it",      "was",     "for",      "on",        "are",       "as",        "with",    "his",
    "they",    "at",      "be",       "this",      "from",      "have",      "or",      "by",
    "one",     "had",     "not",      "but",       "what",      "all",       "were",    "when",
    "we",      "there",   "can",      "an",        "your",      "which",     "their",   "said",
    "if",      "do",      "will",     "each",      "about",     "how",       "up",      "out",
    "them",    "then",    "she",      "many",      "some",      "so",        "these",   "would",
    "other",   "into",    "has",      "more",      "her",       "two",       "like",    "him",
    "see",     "time",    "could",    "no",        "make",      "than",      "first",   "been",
    "its",     "who",     "now",      "people",    "my",        "made",      "over",    "did",
    "down",    "only",    "way",      "find",      "use",       "may",       "water",   "long",
    "little",  "very",    "after",    "words",     "called",    "just",      "where",   "most",
    "know",    "get",     "through",  "back",      "much",      "before",    "go",      "good",
    "new",     "write",   "our",      "used",      "me",        "man",       "too",     "any",
    "day",     "same",    "right",    "look",      "think",     "also",      "around",  "another",
    "came",    "come",    "work",     "three",     "word",      "must",      "because", "does",
    "part",    "even",    "place",    "well",      "such",      "here",      "take",    "why",
    "things",  "help",    "put",      "years",     "different", "away",      "again",   "off",
    "went",    "old",     "number",   "great",     "tell",      "men",       "say",     "small",
    "every",   "found",   "still",    "between",   "name",      "should",    "home",    "big",
    "give",    "air",     "line",     "set",       "own",       "under",     "read",    "last",
    "never",   "us",      "left",     "end",       "along",     "while",     "might",   "next",
    "sound",   "below",   "saw",      "something", "thought",   "both",      "few",     "those",
    "always",  "looked",  "show",     "large",     "often",     "together",  "asked",   "house",
    "don't",   "world",   "going",    "want",      "school",    "important", "until",   "form",
    "food",    "keep",    "children", "feet",      "land",      "side",      "without", "boy",
    "once",    "animals", "life",     "enough",    "took",      "sometimes", "four",    "head",
    "above",   "kind",    "began",    "almost",    "live",      "page",      "got",     "earth",
    "need",    "far",     "hand",     "high",      "year",      "mother",    "light",   "parts",
    "country", "father",  "let",      "night",     "following", "picture",   "being",   "study",
    "second",  "eyes",    "soon",     "times",     "story",     "boys",      "since",   "white",
    "days",    "ever",    "paper",    "hard",      "near",      "sentence",  "better",  "best",
    "across",  "during",  "today",    "others",    "however",   "sure",      "means",   "knew",
    "try",     "told",    "young",    "miles",     "sun",
};
constexpr std::size_t NWORDS = sizeof WORDS / sizeof WORDS[0];

// Rank r drawn with weight about 1/(r+1): the common words dominate.
std::size_t ZipfRank() {
    // The top 53 bits, as many as a double holds exactly, divided by 2^53 give u in [0, 1), never
    // 1 itself.
    const double u = static_cast<double>(Next() >> 11) / 9007199254740992.0;
    const double h = 6.1; // about the harmonic number of NWORDS
    double acc = 0;
    // Walks the running sum of the weights until it passes u. Rank 0 covers u below 1/6.1, about
    // 0.164, and rank 1 reaches to about 0.246, so u = 0.2 passes "the" and returns 1, "of".
    for (std::size_t r = 0; r < NWORDS; ++r) {
        acc += 1.0 / static_cast<double>(r + 1) / h;
        if (u < acc) return r;
    }
    return NWORDS - 1;
}

void Text(std::FILE* f, std::size_t bytes) {
    std::string out;
    // The last round starts below bytes and adds at most the 43-character phrase, a punctuation
    // mark and a separator, so the spare 256 keep the string from being reallocated.
    out.reserve(bytes + 256);
    bool sentenceStart = true;
    std::size_t wordsInLine = 0;
    while (out.size() < bytes) {
        // One roll in a million decides between the planted strings and an ordinary word: 0 to 10
        // plants the rare word, 11 to 15 the phrase.
        const std::uint64_t roll = Next() % 1000000;
        std::string w;
        if (roll < 11) {
            w = "pemmican"; // the rare word: about 2 per MiB
        } else if (roll < 16) {
            w = "the quick brown fox jumps over the lazy dog"; // the phrase: about 1 per MiB
        } else {
            w = WORDS[ZipfRank()];
        }
        if (sentenceStart && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 32);
        // One draw in 50 puts the whole entry in capitals, planted strings included, so the rare
        // word occurs as "pemmican", "Pemmican" and "PEMMICAN".
        if (Next() % 50 == 0)
            for (char& c : w)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        out += w;
        sentenceStart = false;
        const std::uint64_t p = Next() % 100;
        if (p < 7) {
            out += '.';
            sentenceStart = true;
        } else if (p < 12) {
            out += ',';
        }
        // The limit is drawn anew after each word, so a line ends after 10 to 17 entries; the
        // phrase counts as one.
        if (++wordsInLine >= 10 + Next() % 8) {
            out += '\n';
            wordsInLine = 0;
        } else {
            out += ' ';
        }
    }
    // Cuts the overshoot of the last round to the exact size, possibly in the middle of a word.
    out.resize(bytes);
    std::fwrite(out.data(), 1, out.size(), f);
}

// Writes from one reused 1 MiB block, so memory use does not grow with the file; the min keeps a
// last partial block from overrunning the size.
void Run(std::FILE* f, std::size_t bytes) {
    std::string block(1 << 20, 'a');
    for (std::size_t done = 0; done < bytes; done += block.size())
        std::fwrite(block.data(), 1, std::min(block.size(), bytes - done), f);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: gen_data text|run FILE MIB\n");
        return 2;
    }
    // The shift turns MiB into bytes: 3 becomes 3145728. Text that is no number parses as 0 and
    // leaves an empty file.
    const std::size_t bytes = std::strtoull(argv[3], nullptr, 10) << 20;
    std::FILE* f = std::fopen(argv[2], "wb");
    if (!f) {
        std::perror(argv[2]);
        return 1;
    }
    if (std::strcmp(argv[1], "text") == 0)
        Text(f, bytes);
    else
        Run(f, bytes);
    // Closing writes out what stdio still buffers, so a disk that fills up at that point shows
    // here, as exit status 1.
    return std::fclose(f) == 0 ? 0 : 1;
}
