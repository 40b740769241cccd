/*
 * Builds the panel layout of each of the nine effect blocks as constexpr static arrays and answers
 * lookups by block number. Small builder functions fill PanelEntry aggregates with each kind's
 * width and captions. row() and layout() wrap fixed arrays in StaticSpan views whose counts come
 * from the array sizes. Two tables are indexed by the block number: layouts gives the rows and
 * blocks gives the names and the on/off parameter. validBlock guards every lookup, so an
 * out-of-range number yields nullptr or false rather than an out-of-bounds read. Nothing here
 * changes after compilation.
 */
#include "PanelLayout.h"

namespace KarvellMk2
{
namespace
{
    using K = PanelEntryKind;

    // Entry builders: widths are the layout's (knobs 1, selectors 2, titles and list buttons 4, switches 1).
    constexpr PanelEntry sp (double w) { return { K::Spacer, BoostEnable, nullptr, w, nullptr, 0, nullptr, 0 }; }
    // A title spans the full four-column row and carries BoostEnable in its parameter field, the
    // value PanelEntry uses for entries that show no parameter.
    constexpr PanelEntry title (const char* t) { return { K::SectionTitle, BoostEnable, t, 4, nullptr, 0, nullptr, 0 }; }
    // A knob takes one column, and its label is the caption drawn with it.
    constexpr PanelEntry knob (KarvellMk2ParamID p, const char* l) { return { K::Knob, p, l, 1, nullptr, 0, nullptr, 0 }; }
    // A selector takes two columns. The label is optional, and nullptr leaves the selector
    // uncaptioned, as in the effect-type rows.
    constexpr PanelEntry selector (KarvellMk2ParamID p, const char* l = nullptr) { return { K::ChoiceSelector, p, l, 2, nullptr, 0, nullptr, 0 }; }
    // The two captions are each paired with the integer value that position sets, so the order of
    // the pairs decides which caption comes first, not which value is larger.
    constexpr PanelEntry switchOf (KarvellMk2ParamID p, const char* l, const char* a, int av, const char* b, int bv)
    {
        return { K::LabelledSwitch, p, l, 1, a, av, b, bv };
    }
    // This is the same pairing as switchOf but without a label, for switches that sit beside a
    // selector.
    constexpr PanelEntry toggle (KarvellMk2ParamID p, const char* a, int av, const char* b, int bv)
    {
        return { K::Toggle, p, nullptr, 1, a, av, b, bv };
    }
    // The amp and cabinet list buttons take a whole row; their entries name no parameter.
    constexpr PanelEntry ampButton() { return { K::AmpSelectButton, BoostEnable, nullptr, 4, nullptr, 0, nullptr, 0 }; }
    constexpr PanelEntry cabButton() { return { K::CabSelectButton, BoostEnable, nullptr, 4, nullptr, 0, nullptr, 0 }; }

    // N is deduced from the array reference, so the span's count always equals the array's length.
    // The span keeps only a pointer, which is why every row array here has static storage.
    template <size_t N>
    constexpr PanelRow row (const PanelEntry (&entries)[N]) { return { entries, N }; }
    template <size_t N>
    constexpr PanelLayout layout (const PanelRow (&rows)[N]) { return { rows, N }; }

    // Amp
    constexpr PanelEntry amp1[] { title ("AMP") };
    constexpr PanelEntry amp2[] { ampButton() };
    // The widths sum to 3.5, so the three knobs sit half a column in: LEVEL at 0.5, DAMPING at 1.5
    // and RESONANCE at 2.5.
    constexpr PanelEntry amp3[] { sp (0.5), knob (AmpLevel, "LEVEL"), knob (AmpDamping, "DAMPING"), knob (AmpResonance, "RESONANCE") };
    constexpr PanelRow ampRows[] { row (amp1), row (amp2), row (amp3) };

    // Cabinet
    constexpr PanelEntry cab1[] { title ("CABINET") };
    constexpr PanelEntry cab2[] { cabButton() };
    // Four one-column knobs fill the row exactly, at positions 0, 1, 2 and 3.
    constexpr PanelEntry cab3[] { knob (CabRolloff, "ROLLOFF"), knob (CabPeaking, "PEAKING"), knob (CabBottom, "BOTTOM"), knob (CabAir, "AIR") };
    constexpr PanelRow cabRows[] { row (cab1), row (cab2), row (cab3) };

    // Boost
    constexpr PanelEntry bst1[] { title ("BOOST") };
    // A one-column spacer puts the two-column selector at positions 1 to 3, centred in the row.
    constexpr PanelEntry bst2[] { sp (1), selector (BoostType) };
    constexpr PanelEntry bst3[] { knob (BoostDrive, "DRIVE"), knob (BoostTone, "TONE"), knob (BoostLevel, "LEVEL"), knob (BoostPostLevel, "POSTLVL") };
    constexpr PanelRow bstRows[] { row (bst1), row (bst2), row (bst3) };

    // Reverb
    constexpr PanelEntry rev1[] { title ("REVERB") };
    constexpr PanelEntry rev2[] { sp (1), selector (ReverbType) };
    // The spacer leaves column 2 empty, so LEVEL sits at position 3, under the same column as
    // PREDELAY below it.
    constexpr PanelEntry rev3[] { knob (ReverbDecay, "DECAY"), knob (ReverbDryLevel, "DRY LEVEL"), sp (1), knob (ReverbLevel, "LEVEL") };
    constexpr PanelEntry rev4[] { knob (ReverbLoDamp, "LO DAMP"), knob (ReverbHiDamp, "HI DAMP"), knob (ReverbDiffusion, "DIFFUSION"), knob (ReverbPredelay, "PREDELAY") };
    constexpr PanelRow revRows[] { row (rev1), row (rev2), row (rev3), row (rev4) };

    // Echo
    constexpr PanelEntry eco1[] { title ("ECHO") };
    constexpr PanelEntry eco2[] { sp (1), selector (EchoType) };
    constexpr PanelEntry eco3[] { sp (0.5), knob (EchoDelay, "DELAY"), knob (EchoRepeats, "REPEATS"), knob (EchoLevel, "LEVEL") };
    // The label is drawn as the selector's caption text.
    constexpr PanelEntry eco4[] { sp (1), selector (TapMode, "TAP MODE:") };
    // Each switch lists ON with value 1 first, then OFF with value 0.
    constexpr PanelEntry eco5[] { sp (1), switchOf (EchoTails, "TAILS", "ON", 1, "OFF", 0), switchOf (EchoSpillover, "SPILLOVER", "ON", 1, "OFF", 0) };
    constexpr PanelRow ecoRows[] { row (eco1), row (eco2), row (eco3), row (eco4), row (eco5) };

    // Gate
    constexpr PanelEntry gte1[] { title ("NOISE GATE") };
    constexpr PanelEntry gte2[] { knob (GateThreshold, "THRESH"), knob (GateRatio, "RATIO"), knob (GateAttack, "ATTACK"), knob (GateRelease, "RELEASE") };
    constexpr PanelRow gteRows[] { row (gte1), row (gte2) };

    // Compressor
    constexpr PanelEntry cmp1[] { title ("COMPRESSOR") };
    constexpr PanelEntry cmp2[] { sp (1), selector (CompType) };
    constexpr PanelEntry cmp3[] { sp (0.5), knob (CompAmount, "AMOUNT"), knob (CompAttack, "ATTACK"), knob (CompLevel, "LEVEL") };
    // The positions are RELEASE at 0.5 and the switch at 2.5. Here PEAK comes first with value 0
    // and RMS second with value 1, the opposite order to the ON/OFF switches.
    constexpr PanelEntry cmp4[] { sp (0.5), knob (CompRelease, "RELEASE"), sp (1), switchOf (CompDetector, "DETECTOR", "PEAK", 0, "RMS", 1) };
    constexpr PanelRow cmpRows[] { row (cmp1), row (cmp2), row (cmp3), row (cmp4) };

    // Eq: pre-tone, then the three parametric equalisers
    constexpr PanelEntry eq1[] { title ("PreTone:") };
    // The toggle sits at 0.5 and the selector at 1.5 to 3.5.
    constexpr PanelEntry eq2[] { sp (0.5), toggle (PreToneEnable, "ON", 1, "OFF", 0), selector (PreToneType) };
    constexpr PanelEntry eq3[] { knob (PreToneRolloff, "ROLLOFF"), knob (PreToneLevel, "LEVEL"), knob (PreToneFreq, "FREQ"), knob (PreToneQ, "Q") };
// Each expansion declares three arrays for equaliser n: peqnTitle, peqnType and peqnKnobs. #n
// turns the number into the title text, giving "Parametric EQ 1:" for n = 1. The position toggle
// maps PRE to 0 and POST to 1.
#define KARVELL_PEQ_ROWS(n) \
    constexpr PanelEntry peq##n##Title[] { title ("Parametric EQ " #n ":") }; \
    constexpr PanelEntry peq##n##Type[] { sp (0.5), selector (Eq##n##Type), toggle (Eq##n##Position, "PRE", 0, "POST", 1) }; \
    constexpr PanelEntry peq##n##Knobs[] { switchOf (Eq##n##Enable, "ENABLE", "ON", 1, "OFF", 0), knob (Eq##n##Level, "LEVEL"), \
                                           knob (Eq##n##Freq, "FREQ"), knob (Eq##n##Q, "Q") };
    // The three expansions must come before eqRows, which names the arrays they declare.
    KARVELL_PEQ_ROWS (1)
    KARVELL_PEQ_ROWS (2)
    KARVELL_PEQ_ROWS (3)
#undef KARVELL_PEQ_ROWS
    constexpr PanelRow eqRows[] { row (eq1), row (eq2), row (eq3),
                                  row (peq1Title), row (peq1Type), row (peq1Knobs),
                                  row (peq2Title), row (peq2Type), row (peq2Knobs),
                                  row (peq3Title), row (peq3Type), row (peq3Knobs) };

    // Global settings
    constexpr PanelEntry glo1[] { title ("GLOBAL SETTINGS") };
    // LockPots lists LOCKED with value 1 first, then UNLOCKED with value 0.
    constexpr PanelEntry glo2[] { knob (MainLevel, "MAINLVL"), knob (XlrLevel, "XLRLVL"), sp (1), switchOf (LockPots, "LOCK POTS", "LOCKED", 1, "UNLOCKED", 0) };
    constexpr PanelEntry glo3[] { sp (1), selector (CabinetOutputs, "CABINET OUT:") };
    constexpr PanelEntry glo4[] { sp (1), selector (LevelOutputs, "LEVEL:") };
    constexpr PanelEntry glo5[] { sp (1), selector (FootswitchAMode, "FS A MODE:") };
    constexpr PanelEntry glo6[] { sp (1), selector (FootswitchBMode, "FS B MODE:") };
    constexpr PanelEntry glo7[] { sp (1), selector (FxLevelSelect, "FX LEVEL SELECT:") };
    constexpr PanelEntry glo8[] { sp (1), selector (LoadMode, "LOAD MODE:") };
    constexpr PanelRow gloRows[] { row (glo1), row (glo2), row (glo3), row (glo4), row (glo5), row (glo6), row (glo7), row (glo8) };

    // Indexed by PanelBlock.
    constexpr PanelLayout layouts[numPanelBlocks] {
        layout (ampRows), layout (cabRows), layout (bstRows), layout (revRows), layout (ecoRows),
        layout (gteRows), layout (cmpRows), layout (eqRows), layout (gloRows)
    };

    // This is the per-block naming and enable data, read by the three name and enable lookups
    // below.
    struct BlockInfo
    {
        // This is nullptr for a block without a short name.
        const char* shortName;
        const char* title;
        // This is read only when hasEnable is true.
        KarvellMk2ParamID enable;
        bool hasEnable;
    };

    // This uses the same index order as layouts. The Eq block's title is "PreTone:", matching the
    // first title row of eqRows. GlobalSettings has no short name and no enable, so its
    // BoostEnable field is never returned.
    constexpr BlockInfo blocks[numPanelBlocks] {
        { "AMP", "AMP",             AmpEnable,    true },
        { "CAB", "CABINET",         CabEnable,    true },
        { "BST", "BOOST",           BoostEnable,  true },
        { "REV", "REVERB",          ReverbEnable, true },
        { "ECO", "ECHO",            EchoEnable,   true },
        { "GTE", "NOISE GATE",      GateEnable,   true },
        { "CMP", "COMPRESSOR",      CompEnable,   true },
        { "EQ",  "PreTone:",        EqEnable,     true },
        { nullptr, "GLOBAL SETTINGS", BoostEnable, false },
    };

    // This accepts 0 to 8. Callers pass a plain int32_t, so a PanelBlock value must be cast before
    // lookup.
    constexpr bool validBlock (int32_t block) noexcept { return block >= 0 && block < numPanelBlocks; }
} // namespace

const PanelLayout* panelLayoutFor (int32_t block) noexcept
{
    // The pointer refers into a static array, so it stays valid for the whole program.
    return validBlock (block) ? &layouts[block] : nullptr;
}

bool blockEnableParameter (int32_t block, KarvellMk2ParamID& parameter) noexcept
{
    // GlobalSettings fails here through hasEnable, and bad numbers fail through validBlock. In
    // both cases the out-parameter is left untouched.
    if (! validBlock (block) || ! blocks[block].hasEnable)
        return false;
    // The parameter is written only on success, so callers may pre-load a fallback value.
    parameter = blocks[block].enable;
    return true;
}

const char* blockShortName (int32_t block) noexcept
{
    // This gives nullptr both for invalid numbers and for GlobalSettings, whose table row has no
    // short name.
    return validBlock (block) ? blocks[block].shortName : nullptr;
}

const char* blockSectionTitle (int32_t block) noexcept
{
    // Unlike the short name, this is non-null for all of blocks 0 to 8.
    return validBlock (block) ? blocks[block].title : nullptr;
}

} // namespace KarvellMk2
