// Build-time tool for the built-in amp models.
//
//   karvell_ampgen generate <folder>        writes the 26 stand-in amp-model data
//                                           files and their manifest
//   karvell_ampgen embed <folder> <out.cpp> <standins|supplied>
//                                           embeds the files a manifest names
//
// A manifest ("manifest.txt") has one line per amp-list position:
//   <position> <file name> <display name, at most 12 characters>
// The stand-ins are our own: invented names, plausible amp parameters and
// circuit texts, and impulse and finishing-filter tables made by running a
// unit impulse through real (biquad) filters. Everything is deterministic, so
// a rebuild produces the same bytes.

#include "Catalogue/AmpModelTable.h"
#include "Protocol/VeltrinoxDataFile.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using namespace Veltrinox;
using namespace Veltrinox::VeltrinoxData;

namespace
{
    constexpr double sampleRate = 48000.0;

    // Invented; none names or hints at a real amplifier or maker.
    constexpr const char* displayNames[KarvellMk2::numAmpModels] = {
        "Copper Fox",  "Glass Harbor", "Ember Vale",   "Iron Meadow", "Quartz Lane", "Velvet Forge", "Salt Mill",
        "Cinder Bay",  "Tin Lantern",  "Oak Circuit",  "Amber Drift", "Slate Crown", "Moss Engine",  "Harbor Glow",
        "North Kiln",  "Rust Garden",  "Pale Comet",   "Ivory Static", "Granite Hum", "Marsh Light", "Cobalt Yard",
        "Dune Valve",  "Fable Drive",  "Lumen Brick",  "Ash Orchard", "Storm Loft"
    };

    // A small deterministic generator (64-bit LCG), the same on every platform.
    class Random
    {
    public:
        explicit Random (uint64_t seed) : _state (seed * 6364136223846793005ull + 1442695040888963407ull) {}

        double next() // 0..1
        {
            _state = _state * 6364136223846793005ull + 1442695040888963407ull;
            return (double) (_state >> 11) * 0x1p-53;
        }

        double between (double lo, double hi) { return lo + (hi - lo) * next(); }

    private:
        uint64_t _state;
    };

    // Direct form I biquad with the audio-EQ cookbook's designs.
    struct Biquad
    {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

        static Biquad make (double b0, double b1, double b2, double a0, double a1, double a2)
        {
            Biquad q;
            q.b0 = b0 / a0; q.b1 = b1 / a0; q.b2 = b2 / a0; q.a1 = a1 / a0; q.a2 = a2 / a0;
            return q;
        }

        static Biquad lowPass (double f, double Q)
        {
            const double w = 2 * M_PI * f / sampleRate, c = std::cos (w), alpha = std::sin (w) / (2 * Q);
            return make ((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha);
        }

        static Biquad highPass (double f, double Q)
        {
            const double w = 2 * M_PI * f / sampleRate, c = std::cos (w), alpha = std::sin (w) / (2 * Q);
            return make ((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha);
        }

        static Biquad peaking (double f, double Q, double gainDb)
        {
            const double A = std::pow (10.0, gainDb / 40), w = 2 * M_PI * f / sampleRate, c = std::cos (w), alpha = std::sin (w) / (2 * Q);
            return make (1 + alpha * A, -2 * c, 1 - alpha * A, 1 + alpha / A, -2 * c, 1 - alpha / A);
        }

        static Biquad shelf (double f, double gainDb, bool high)
        {
            const double A = std::pow (10.0, gainDb / 40), w = 2 * M_PI * f / sampleRate, c = std::cos (w);
            const double alpha = std::sin (w) / 2 * std::sqrt (2.0), s = 2 * std::sqrt (A) * alpha;
            if (high)
                return make (A * ((A + 1) + (A - 1) * c + s), -2 * A * ((A - 1) + (A + 1) * c), A * ((A + 1) + (A - 1) * c - s),
                             (A + 1) - (A - 1) * c + s, 2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - s);
            return make (A * ((A + 1) - (A - 1) * c + s), 2 * A * ((A - 1) - (A + 1) * c), A * ((A + 1) - (A - 1) * c - s),
                         (A + 1) + (A - 1) * c + s, -2 * ((A - 1) + (A + 1) * c), (A + 1) + (A - 1) * c - s);
        }

        double process (double x)
        {
            const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1; x1 = x; y2 = y1; y1 = y;
            return y;
        }
    };

    std::vector<double> impulseResponse (std::vector<Biquad> chain, int length)
    {
        std::vector<double> out ((size_t) length);
        for (int i = 0; i < length; ++i)
        {
            double v = (i == 0) ? 1.0 : 0.0;
            for (auto& q : chain)
                v = q.process (v);
            out[(size_t) i] = v;
        }
        return out;
    }

    // Fades the last samples to zero so that the truncated table ends cleanly.
    void fadeOut (std::vector<double>& x, int fadeLength)
    {
        const int n = (int) x.size();
        for (int i = n - fadeLength; i < n; ++i)
            x[(size_t) i] *= 0.5 * (1.0 + std::cos (M_PI * (i - (n - fadeLength)) / fadeLength));
    }

    // A speaker cabinet as heard through a microphone: the cone's low
    // resonance, a presence peak, a box dip, the cone's top roll-off and one
    // early reflection, all band-limited well below the Nyquist rate.
    std::vector<double> cabinetImpulse (Random& r, double micShift)
    {
        const double roll = r.between (4200, 6500) * micShift;
        std::vector<Biquad> chain = {
            Biquad::highPass (r.between (65, 110), 0.8),
            Biquad::peaking (r.between (90, 140), 1.4, r.between (2, 6)),
            Biquad::peaking (r.between (380, 800), 1.0, -r.between (2, 5)),
            Biquad::peaking (r.between (1800, 3400) * micShift, r.between (0.9, 1.8), r.between (3, 8)),
            Biquad::lowPass (roll, 0.9),
            Biquad::lowPass (roll * 1.35, 0.6),
            Biquad::lowPass (std::min (roll * 2.0, 14000.0), 0.7),
        };
        auto direct = impulseResponse (chain, 1024);
        // A measured impulse dies away within a few milliseconds of room and
        // cone damping; the bare filters would ring on at the low end.
        for (size_t i = 0; i < direct.size(); ++i)
            direct[i] *= std::exp (-(double) i / 150.0);

        const int delay = (int) r.between (25, 70);
        const double gain = r.between (0.15, 0.35);
        std::vector<double> out (direct.size(), 0.0);
        for (size_t i = 0; i < out.size(); ++i)
        {
            out[i] += direct[i];
            if (i >= (size_t) delay)
                out[i] += gain * direct[i - (size_t) delay];
        }
        fadeOut (out, 128);

        double peak = 0;
        for (double v : out)
            peak = std::max (peak, std::fabs (v));
        for (double& v : out)
            v *= 0.6 / peak;
        return out;
    }

    // The finishing filter: a gentle output voicing close to a unit impulse.
    std::vector<double> finishingFilter (Random& r)
    {
        const double cut = r.between (8500, 11000);
        auto out = impulseResponse ({ Biquad::shelf (r.between (120, 250), r.between (-3, 3), false),
                                      Biquad::peaking (r.between (600, 1500), 0.8, r.between (-2, 2)),
                                      Biquad::shelf (r.between (3000, 6000), r.between (-4, 2), true),
                                      // sixth-order Butterworth top cut
                                      Biquad::lowPass (cut, 0.5176), Biquad::lowPass (cut, 0.7071), Biquad::lowPass (cut, 1.9319) },
                                    1024);
        fadeOut (out, 64);
        return out;
    }

    std::string number (double v, int digits)
    {
        char text[32];
        std::snprintf (text, sizeof (text), "%.*g", digits, v);
        return text;
    }

    // The amp's own parameter numbering (0-255): gain staging, tone stack,
    // power section and sag, with values in each quantity's usual range.
    ParameterBlock ampParameters (Random& r, int position)
    {
        const bool highGain = position >= 13;
        ParameterBlock p;
        uint32_t id = 0;
        auto put = [&] (double v) { p[id++] = (float) v; };
        put (highGain ? r.between (18, 36) : r.between (4, 18)); // 0 input gain, dB
        put (highGain ? 4 : (position % 3 == 0 ? 2 : 3));        // 1 preamp stages
        for (int stage = 0; stage < 4; ++stage)                   // 2-5 stage gains
            put (r.between (10, 35));
        for (int stage = 0; stage < 4; ++stage)                   // 6-9 stage bias, V
            put (-r.between (0.8, 2.2));
        put (r.between (0, 1));                                   // 10 bright amount
        put (r.between (0.3, 0.8));                               // 11 bass
        put (r.between (0.2, 0.8));                               // 12 middle
        put (r.between (0.4, 0.9));                               // 13 treble
        put (r.between (0.2, 0.8));                               // 14 presence
        put (r.between (0.0, 0.6));                               // 15 negative feedback
        put (r.between (0.05, 0.4));                              // 16 power supply sag
        put (r.between (0.1, 0.5));                               // 17 output transformer saturation
        put (r.between (-45, -30));                               // 18 power tube bias, V
        put (r.between (2, 16));                                  // 19 speaker load, ohm
        put (r.between (0.5, 1.0));                               // 20 master
        put (r.between (0, 1));                                   // 21 cathode bypass
        return p;
    }

    // Circuit descriptions: a topology label and the part values, "/"-separated.
    std::string toneStackCircuit (Random& r, int position)
    {
        static const char* const stacks[] = { "TS3", "TS2B", "BAX", "JF1" };
        return "L=" + std::string (stacks[position % 4])
             + "/R=" + number (r.between (1, 5) * 1e5, 3) + "," + number (r.between (1, 5) * 1e4, 3) + "," + number (r.between (1, 10) * 1e5, 3)
             + "," + number (r.between (3, 10) * 1e4, 3)
             + "/C=" + number (r.between (1, 5) * 1e-10, 3) + "," + number (r.between (1, 5) * 1e-8, 3) + "," + number (r.between (1, 5) * 1e-8, 3)
             + "/Y=" + number (r.between (0.3, 0.9), 3);
    }

    std::string powerStageCircuit (Random& r, int position)
    {
        static const char* const stages[] = { "PP2", "SE1", "PP4" };
        return "L=" + std::string (stages[position % 3])
             + "/R=" + number (r.between (1, 5) * 1e2, 3) + "," + number (r.between (1, 5) * 1e5, 3) + "," + number (r.between (2, 8) * 1e4, 3)
             + "/C=" + number (r.between (1, 5) * 1e-5, 3) + "," + number (r.between (1, 9) * 1e-8, 3)
             + "/Y=" + number (r.between (0.1, 0.5), 3);
    }

    AmpModel makeModel (int position)
    {
        Random r (0x4B56u + (uint64_t) position * 7919u);
        AmpModel m;
        m.ampNameAndID = { KarvellMk2::ampModelPositions[(size_t) position].ampId, displayNames[position] };
        m.ampData.block = ampParameters (r, position);
        m.ampData.firstCircuit = toneStackCircuit (r, position);
        m.ampData.secondCircuit = powerStageCircuit (r, position);

        const auto left = cabinetImpulse (r, 1.0);
        const auto right = cabinetImpulse (r, r.between (0.9, 1.1));
        for (size_t i = 0; i < 1024; ++i)
        {
            m.cabData[i] = (float) left[i];
            m.cabData[1024 + i] = (float) right[i];
        }
        const auto filter = finishingFilter (r);
        for (size_t i = 0; i < 1024; ++i)
            m.finishingFilter[i] = (float) filter[i];
        return m;
    }

    int generate (const std::string& folder)
    {
        std::ostringstream manifest;
        for (int position = 0; position < KarvellMk2::numAmpModels; ++position)
        {
            char fileName[32];
            std::snprintf (fileName, sizeof (fileName), "AmpModel_%02d.txt", position);

            MemoryOutStream text;
            const auto index = KarvellMk2::ampModelPositions[(size_t) position].fileIndex;
            // Like the originals, the texts carry no check-value lines.
            if (auto result = VeltrinoxDataFile::saveAmpModelFile (makeModel (position), text, index, false); result.failed())
            {
                std::cerr << "karvell_ampgen: amp model " << position << ": " << result.messageOrEmpty() << "\n";
                return 1;
            }

            std::ofstream out (folder + "/" + fileName, std::ios::binary | std::ios::trunc);
            out.write (reinterpret_cast<const char*> (text.data().data()), (std::streamsize) text.data().size());
            if (! out)
            {
                std::cerr << "karvell_ampgen: cannot write " << folder << "/" << fileName << "\n";
                return 1;
            }
            manifest << position << " " << fileName << " " << displayNames[position] << "\n";
        }

        std::ofstream out (folder + "/manifest.txt", std::ios::binary | std::ios::trunc);
        out << manifest.str();
        return out ? 0 : 1;
    }

    // A C++ string literal of any bytes, split into lines at the text's own.
    void writeLiteral (std::ostream& out, const std::string& bytes)
    {
        out << "    \"";
        for (size_t i = 0; i < bytes.size(); ++i)
        {
            const unsigned char c = (unsigned char) bytes[i];
            if (c == '\n')
                out << (i + 1 < bytes.size() ? "\\n\"\n    \"" : "\\n");
            else if (c == '"' || c == '\\')
                out << '\\' << (char) c;
            else if (c >= 32 && c < 127 && c != '?') // '?' could start a trigraph
                out << (char) c;
            else
            {
                char escape[8];
                std::snprintf (escape, sizeof (escape), "\\%03o", c);
                out << escape;
            }
        }
        out << "\"";
    }

    int embed (const std::string& folder, const std::string& outputPath, bool standIns)
    {
        std::ifstream manifest (folder + "/manifest.txt");
        if (! manifest)
        {
            std::cerr << "karvell_ampgen: no manifest.txt in " << folder << "\n";
            return 1;
        }

        std::vector<std::string> names ((size_t) KarvellMk2::numAmpModels), texts ((size_t) KarvellMk2::numAmpModels);
        std::vector<bool> present ((size_t) KarvellMk2::numAmpModels, false);
        std::string line;
        while (std::getline (manifest, line))
        {
            if (! line.empty() && line.back() == '\r')
                line.pop_back();
            std::istringstream fields (line);
            int position = -1;
            std::string fileName, displayName;
            if (! (fields >> position >> fileName))
                continue;
            std::getline (fields >> std::ws, displayName);
            if (position < 0 || position >= KarvellMk2::numAmpModels || displayName.size() > 12)
            {
                std::cerr << "karvell_ampgen: bad manifest line: " << line << "\n";
                return 1;
            }
            std::ifstream file (folder + "/" + fileName, std::ios::binary);
            if (! file)
            {
                std::cerr << "karvell_ampgen: cannot read " << folder << "/" << fileName << "\n";
                return 1;
            }
            std::ostringstream content;
            content << file.rdbuf();
            names[(size_t) position] = displayName;
            texts[(size_t) position] = content.str();
            present[(size_t) position] = true;
        }

        std::ostringstream out;
        out << "// Generated by karvell_ampgen from " << folder << "/manifest.txt. Do not edit.\n\n"
            << "#include \"Catalogue/EmbeddedAmpModels.h\"\n\nnamespace KarvellMk2\n{\n\nnamespace\n{\n";
        for (int i = 0; i < KarvellMk2::numAmpModels; ++i)
        {
            if (! present[(size_t) i])
                continue;
            out << "const char text" << i << "[] =\n";
            writeLiteral (out, texts[(size_t) i]);
            out << ";\n\n";
        }
        out << "} // namespace\n\nconst EmbeddedAmpModels::File EmbeddedAmpModels::files[numAmpModels] = {\n";
        for (int i = 0; i < KarvellMk2::numAmpModels; ++i)
        {
            if (! present[(size_t) i])
            {
                out << "    { \"\", nullptr, 0 },\n";
                continue;
            }
            out << "    { ";
            writeLiteral (out, names[(size_t) i]);
            out << ", text" << i << ", sizeof (text" << i << ") - 1 },\n";
        }
        out << "};\n\nconst bool EmbeddedAmpModels::standIns = " << (standIns ? "true" : "false") << ";\n\n} // namespace KarvellMk2\n";

        std::ofstream file (outputPath, std::ios::binary | std::ios::trunc);
        file << out.str();
        return file ? 0 : 1;
    }
}

int main (int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "generate" && argc == 3)
        return generate (argv[2]);
    if (mode == "embed" && argc == 5 && (std::string (argv[4]) == "standins" || std::string (argv[4]) == "supplied"))
        return embed (argv[2], argv[3], std::string (argv[4]) == "standins");
    std::cerr << "usage: karvell_ampgen generate <folder> | embed <folder> <out.cpp> standins|supplied\n";
    return 2;
}
