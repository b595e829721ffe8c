/*
 * Parses a compiled terminfo description from a ByteStream into a TerminalDescription: the names
 * line, plus boolean, number and string capabilities keyed by name. The standard capability order
 * lives in space-separated name texts that are counted and spot-checked at compile time. A keys
 * text, built from the short and long string names at compile time, supplies each string
 * capability's map key. DescriptionParser runs fixed steps in file order: magic, section sizes,
 * size checks, names, booleans, numbers, strings. Each step uses sizes saved by earlier steps and
 * draws bytes through a BufferedReader whose first error sticks. Public functions expose the name
 * tables as lazily built spans and wrap the parser.
 */
#include "term/terminfo/parser/compiled.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/utf8.hpp"

namespace runner::term {

namespace {

// ---------------------------------------------------------------------------
// Capability name tables
// ---------------------------------------------------------------------------
//
// One text of space-separated names per table. The counts are checked by
// static assertions, so a name lost or added while editing stops the build.
//
// The parser needs only each string capability's key (its short name, else
// its long name), so it reads a keys text made from the two full texts at
// compile time. The full texts are arrays, each in a data section of its
// own: a program that never asks for the full tables does not carry them.

constexpr std::string_view kBooleanNamesText =
    "bw am xsb xhp xenl eo gn hc km hs in da db mir msgr os eslok xt hz ul xon nxon mc5i "
    "chts nrrmc npc ndscr ccc bce hls xhpa crxm daisy xvpa sam cpix lpix "
    "OTbs OTns OTnc OTMT OTNL OTpt OTxr";

// The number capabilities in standard order. The colour code relies on "colors" sitting at
// position 13, which a static assertion below checks.
constexpr std::string_view kNumberNamesText =
    "cols it lines lm xmc pb vt wsl nlab lh lw ma wnum colors pairs ncv bufsz spinv spinh "
    "maddr mjump mcs mls npins orc orl orhi orvi cps widcs btns bitwin bitype "
    "OTug OTdC OTdN OTdB OTdT OTkn";

// String capabilities by short name in standard order, with a position marker every twenty names.
// An underscore holds the place of a capability whose key comes from its long name.
constexpr char kStringShortNames[] =
    // 0
    "cbt _ cr csr tbc clear _ _ hpa cmdch cup cud1 home civis cub1 mrcup cnorm cuf1 ll cuu1 "
    // 20
    "cvvis dch1 dl1 dsl hd smacs blink bold smcup smdc dim smir invis prot rev smso smul ech "
    "rmacs sgr0 "
    // 40
    "rmcup rmdc rmir rmso rmul flash ff fsl is1 is2 is3 if ich1 il1 ip kbs ktbc kclr kctab _ "
    // 60
    "_ kcud1 _ _ _ _ _ _ _ _ _ _ _ _ _ _ khome _ _ kcub1 "
    // 80
    "_ knp kpp kcuf1 _ _ khts _ rmkx smkx _ _ _ _ _ _ _ _ _ _ "
    // 100
    "_ rmm _ _ pad dch dl cud ich indn il cub cuf rin cuu pfkey pfloc pfx mc0 mc4 "
    // 120
    "_ rep rs1 rs2 rs3 rf rc vpa sc ind ri sgr _ wind _ tsl uc hu iprog _ "
    // 140
    "_ _ _ _ mc5p rmp acsc pln kcbt smxon rmxon smam rmam xonc xoffc _ smln rmln _ kcan "
    // 160
    "kclo kcmd kcpy kcrt _ kent kext kfnd khlp kmrk kmsg kmov knxt kopn kopt kprv kprt krdo "
    "kref krfr "
    // 180
    "krpl krst kres ksav kspd kund kBEG kCAN kCMD kCPY kCRT _ _ kslt kEND kEOL kEXT kFND "
    "kHLP kHOM "
    // 200
    "_ kLFT kMSG kMOV kNXT kOPT kPRV kPRT kRDO kRPL kRIT kRES kSAV kSPD kUND rfi _ _ _ _ "
    // 220
    "_ _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ "
    // 240
    "_ _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ "
    // 260
    "_ _ _ _ _ _ _ _ _ _ _ _ _ _ _ dclk rmclk cwin wingo _ "
    // 280
    "dial qdial _ _ hook pause wait _ _ _ _ _ _ _ _ _ _ op oc initc "
    // 300
    "initp scp setf setb cpi lpi chr cvr defc swidm sdrfq sitm slm smicm snlq snrmq sshm "
    "ssubm ssupm sum "
    // 320
    "rwidm ritm rlm rmicm rshm rsubm rsupm rum mhpa mcud1 mcub1 mcuf1 mvpa mcuu1 porder "
    "mcud mcub mcuf mcuu scs "
    // 340
    "smgb smgbp smglp smgrp smgt smgtp sbim scsd rbim rcsd subcs supcs docr zerom csnm "
    "kmous minfo reqmp getm setaf "
    // 360
    "setab pfxl devt csin s0ds s1ds s2ds s3ds smglr smgtb birep binel bicr colornm defbi "
    "endbi setcolor slines dispc smpch "
    // 380
    "rmpch smsc rmsc pctrm scesc scesa ehhlm elhlm elohlm erhlm ethlm evhlm sgr1 slength "
    "OTi2 OTrs OTnl OTbc OTko OTma "
    // 400
    "OTG2 OTG3 OTG1 OTG4 OTGR OTGL OTGU OTGD OTGH OTGV OTGC meml memu box1";

// Long names in the same order as the short names: the name at position i here belongs to the same
// capability as the short name at position i.
constexpr char kStringLongNames[] =
    // 0
    "back_tab bell carriage_return change_scroll_region clear_all_tabs clear_screen clr_eol "
    "clr_eos column_address command_character cursor_address cursor_down cursor_home "
    "cursor_invisible cursor_left cursor_mem_address cursor_normal cursor_right cursor_to_ll "
    "cursor_up "
    // 20
    "cursor_visible delete_character delete_line dis_status_line down_half_line "
    "enter_alt_charset_mode enter_blink_mode enter_bold_mode enter_ca_mode enter_delete_mode "
    "enter_dim_mode enter_insert_mode enter_secure_mode enter_protected_mode "
    "enter_reverse_mode enter_standout_mode enter_underline_mode erase_chars "
    "exit_alt_charset_mode exit_attribute_mode "
    // 40
    "exit_ca_mode exit_delete_mode exit_insert_mode exit_standout_mode exit_underline_mode "
    "flash_screen form_feed from_status_line init_1string init_2string init_3string init_file "
    "insert_character insert_line insert_padding key_backspace key_catab key_clear key_ctab "
    "key_dc "
    // 60
    "key_dl key_down key_eic key_eol key_eos key_f0 key_f1 key_f10 key_f2 key_f3 key_f4 "
    "key_f5 key_f6 key_f7 key_f8 key_f9 key_home key_ic key_il key_left "
    // 80
    "key_ll key_npage key_ppage key_right key_sf key_sr key_stab key_up keypad_local "
    "keypad_xmit lab_f0 lab_f1 lab_f10 lab_f2 lab_f3 lab_f4 lab_f5 lab_f6 lab_f7 lab_f8 "
    // 100
    "lab_f9 meta_off meta_on newline pad_char parm_dch parm_delete_line parm_down_cursor "
    "parm_ich parm_index parm_insert_line parm_left_cursor parm_right_cursor parm_rindex "
    "parm_up_cursor pkey_key pkey_local pkey_xmit print_screen prtr_off "
    // 120
    "prtr_on repeat_char reset_1string reset_2string reset_3string reset_file restore_cursor "
    "row_address save_cursor scroll_forward scroll_reverse set_attributes set_tab set_window "
    "tab to_status_line underline_char up_half_line init_prog key_a1 "
    // 140
    "key_a3 key_b2 key_c1 key_c3 prtr_non char_padding acs_chars plab_norm key_btab "
    "enter_xon_mode exit_xon_mode enter_am_mode exit_am_mode xon_character xoff_character "
    "ena_acs label_on label_off key_beg key_cancel "
    // 160
    "key_close key_command key_copy key_create key_end key_enter key_exit key_find key_help "
    "key_mark key_message key_move key_next key_open key_options key_previous key_print "
    "key_redo key_reference key_refresh "
    // 180
    "key_replace key_restart key_resume key_save key_suspend key_undo key_sbeg key_scancel "
    "key_scommand key_scopy key_screate key_sdc key_sdl key_select key_send key_seol "
    "key_sexit key_sfind key_shelp key_shome "
    // 200
    "key_sic key_sleft key_smessage key_smove key_snext key_soptions key_sprevious "
    "key_sprint key_sredo key_sreplace key_sright key_srsume key_ssave key_ssuspend "
    "key_sundo req_for_input key_f11 key_f12 key_f13 key_f14 "
    // 220
    "key_f15 key_f16 key_f17 key_f18 key_f19 key_f20 key_f21 key_f22 key_f23 key_f24 "
    "key_f25 key_f26 key_f27 key_f28 key_f29 key_f30 key_f31 key_f32 key_f33 key_f34 "
    // 240
    "key_f35 key_f36 key_f37 key_f38 key_f39 key_f40 key_f41 key_f42 key_f43 key_f44 "
    "key_f45 key_f46 key_f47 key_f48 key_f49 key_f50 key_f51 key_f52 key_f53 key_f54 "
    // 260
    "key_f55 key_f56 key_f57 key_f58 key_f59 key_f60 key_f61 key_f62 key_f63 clr_bol "
    "clear_margins set_left_margin set_right_margin label_format set_clock display_clock "
    "remove_clock create_window goto_window hangup "
    // 280
    "dial_phone quick_dial tone pulse flash_hook fixed_pause wait_tone user0 user1 user2 "
    "user3 user4 user5 user6 user7 user8 user9 orig_pair orig_colors initialize_color "
    // 300
    "initialize_pair set_color_pair set_foreground set_background change_char_pitch "
    "change_line_pitch change_res_horz change_res_vert define_char enter_doublewide_mode "
    "enter_draft_quality enter_italics_mode enter_leftward_mode enter_micro_mode "
    "enter_near_letter_quality enter_normal_quality enter_shadow_mode enter_subscript_mode "
    "enter_superscript_mode enter_upward_mode "
    // 320
    "exit_doublewide_mode exit_italics_mode exit_leftward_mode exit_micro_mode "
    "exit_shadow_mode exit_subscript_mode exit_superscript_mode exit_upward_mode "
    "micro_column_address micro_down micro_left micro_right micro_row_address micro_up "
    "order_of_pins parm_down_micro parm_left_micro parm_right_micro parm_up_micro "
    "select_char_set "
    // 340
    "set_bottom_margin set_bottom_margin_parm set_left_margin_parm set_right_margin_parm "
    "set_top_margin set_top_margin_parm start_bit_image start_char_set_def stop_bit_image "
    "stop_char_set_def subscript_characters superscript_characters these_cause_cr "
    "zero_motion char_set_names key_mouse mouse_info req_mouse_pos get_mouse "
    "set_a_foreground "
    // 360
    "set_a_background pkey_plab device_type code_set_init set0_des_seq set1_des_seq "
    "set2_des_seq set3_des_seq set_lr_margin set_tb_margin bit_image_repeat "
    "bit_image_newline bit_image_carriage_return color_names define_bit_image_region "
    "end_bit_image_region set_color_band set_page_length display_pc_char "
    "enter_pc_charset_mode "
    // 380
    "exit_pc_charset_mode enter_scancode_mode exit_scancode_mode pc_term_options "
    "scancode_escape alt_scancode_esc enter_horizontal_hl_mode enter_left_hl_mode "
    "enter_low_hl_mode enter_right_hl_mode enter_top_hl_mode enter_vertical_hl_mode "
    "set_a_attributes set_pglen_inch termcap_init2 termcap_reset linefeed_if_not_lf "
    "backspace_if_not_bs other_non_function_keys arrow_key_map "
    // 400
    "acs_ulcorner acs_llcorner acs_urcorner acs_lrcorner acs_ltee acs_rtee acs_btee "
    "acs_ttee acs_hline acs_vline acs_plus memory_lock memory_unlock box_chars_1";

// sizeof counts the array's terminating NUL, so one is subtracted to keep the NUL out of the view.
constexpr std::string_view kStringShortNamesText(kStringShortNames, sizeof kStringShortNames - 1);
constexpr std::string_view kStringLongNamesText(kStringLongNames, sizeof kStringLongNames - 1);

// Counts runs of non-space characters, so an empty text gives 0 and a text of only spaces also
// gives 0.
constexpr std::size_t count_names(std::string_view text) {
    std::size_t count = 0;
    bool in_name = false;
    for (char c : text) {
        if (c == ' ') {
            in_name = false;
        } else if (!in_name) {
            in_name = true;
            ++count;
        }
    }
    return count;
}

// A text's names are found by walking it, not through a table of where
// each starts: the parser reads each table in order, so a walk costs it
// nothing, and the program carries no table. A name ends at the next space
// or at the end of its text; the texts are single-spaced (checked below).

// The name `rest` starts with; `rest` then starts with the one after it.
constexpr std::string_view next_name(std::string_view& rest) {
    // When no space remains, the whole rest is the last name and rest becomes empty. Calling again
    // on an empty rest returns an empty view.
    const std::size_t space = rest.find(' ');
    const std::string_view name = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    return name;
}

// The name at `position` (from 0) in `text`.
constexpr std::string_view nth_name(std::string_view text, std::size_t position) {
    // A linear walk that skips `position` names. A position past the last name yields an empty
    // view instead of failing.
    for (std::size_t i = 0; i < position; ++i) next_name(text);
    return next_name(text);
}

// With no leading, trailing or doubled spaces, every space separates exactly two names, so
// count_names and next_name agree on where names fall.
constexpr bool single_spaced(std::string_view text) {
    return !text.empty() && text.front() != ' ' && text.back() != ' ' && text.find("  ") == std::string_view::npos;
}

// Each text's name count must equal the count the header declares, which the parser relies on when
// it walks a text once per file entry.
static_assert(count_names(kBooleanNamesText) == kBooleanCapabilityCount);
static_assert(count_names(kNumberNamesText) == kNumberCapabilityCount);
static_assert(count_names(kStringShortNamesText) == kStringCapabilityCount);
static_assert(count_names(kStringLongNamesText) == kStringCapabilityCount);
static_assert(single_spaced(kBooleanNamesText) && single_spaced(kNumberNamesText));
static_assert(single_spaced(kStringShortNamesText) && single_spaced(kStringLongNamesText));

// Calls `visit` with each string capability's key (its short name, else its
// long name) in the standard order.
template <class Visit>
constexpr void for_each_string_key(Visit visit) {
    // The two texts are walked in lockstep, so at step i both views hold the same capability's
    // names.
    std::string_view shorts = kStringShortNamesText;
    std::string_view longs = kStringLongNamesText;
    for (std::size_t i = 0; i < kStringCapabilityCount; ++i) {
        const std::string_view short_name = next_name(shorts);
        const std::string_view long_name = next_name(longs);
        visit(short_name == "_" ? long_name : short_name);
    }
}

constexpr std::size_t string_keys_size() {
    std::size_t size = 0;
    // Each key is counted with one separating space, and the extra space after the last key is
    // taken back below. For a first key "cbt" and a second key "bell" (from the "_" placeholder),
    // that is 3 + 1 + 4 + 1 − 1 = 8, the length of "cbt bell". The count is nonzero, so the
    // subtraction cannot wrap.
    for_each_string_key([&](std::string_view key) { size += key.size() + 1; });
    return size - 1;
}

// The keys text: the keys, space-separated in the standard order.
constexpr auto kStringKeys = [] {
    // Built by a lambda run during constant evaluation. The array is sized exactly and holds no
    // NUL, so the view below takes its length from size().
    std::array<char, string_keys_size()> keys{};
    std::size_t pos = 0;
    for_each_string_key([&](std::string_view key) {
        // Writes a space before every key except the first, so the text comes out single-spaced.
        if (pos > 0) keys[pos++] = ' ';
        for (char c : key) keys[pos++] = c;
    });
    return keys;
}();
constexpr std::string_view kStringKeysText(kStringKeys.data(), kStringKeys.size());
static_assert(count_names(kStringKeysText) == kStringCapabilityCount);
static_assert(single_spaced(kStringKeysText));

// A few anchors of the standard order that the colour code depends on.
static_assert(nth_name(kNumberNamesText, 13) == "colors");
// These positions index the keys text and the file's string offsets alike, because the keys text
// follows the short-name order.
static_assert(nth_name(kStringShortNamesText, 39) == "sgr0");
static_assert(nth_name(kStringShortNamesText, 131) == "sgr");
static_assert(nth_name(kStringShortNamesText, 297) == "op");
static_assert(nth_name(kStringShortNamesText, 359) == "setaf");
static_assert(nth_name(kStringShortNamesText, 360) == "setab");

// A whole table as views, made on first use.
template <std::size_t N>
std::array<std::string_view, N> view_names(std::string_view text) {
    std::array<std::string_view, N> names;
    for (std::string_view& name : names) name = next_name(text);
    return names;
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

// Pulls exact byte counts out of a stream through a fixed buffer. The first
// failure is kept as text; every later read fails with it too.
class BufferedReader {
public:
    // The buffer is allocated once, at kParseBufferSize bytes, and reused for every refill.
    explicit BufferedReader(ByteStream& stream)
        : stream_(stream), buffer_(std::make_unique<char[]>(kParseBufferSize)) {}

    // Fills `out` with exactly `size` bytes, or returns false.
    bool read_exact(char* out, std::size_t size) {
        while (size > 0) {
            if (pos_ == len_ && !refill()) return false;
            const std::size_t take = std::min(size, len_ - pos_);
            std::memcpy(out, buffer_.get() + pos_, take);
            pos_ += take;
            out += take;
            size -= take;
        }
        return true;
    }

    bool read_u8(std::uint8_t& value) {
        char c = 0;
        if (!read_exact(&c, 1)) return false;
        value = static_cast<std::uint8_t>(c);
        return true;
    }

    bool read_u16(std::uint16_t& value) {
        unsigned char b[2] = {};
        if (!read_exact(reinterpret_cast<char*>(b), 2)) return false;
        // Little-endian: the first byte is the low one, so the bytes 0x34 0x12 give 0x1234.
        value = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
        return true;
    }

    bool read_u32(std::uint32_t& value) {
        unsigned char b[4] = {};
        if (!read_exact(reinterpret_cast<char*>(b), 4)) return false;
        // The same little-endian assembly over four bytes. Each byte is widened before shifting,
        // so a high bit in the last byte cannot overflow an int.
        value = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
                (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
        return true;
    }

    const std::string& error() const { return error_; }

private:
    // Once error_ holds a message, no further stream reads are attempted.
    bool refill() {
        if (!error_.empty()) return false;
        IoResult<std::size_t> got = stream_.read(buffer_.get(), kParseBufferSize);
        if (!got) {
            error_ = got.error().diagnostic();
            return false;
        }
        // A stream that claims more than it was asked for is not trusted.
        const std::size_t n = std::min(got.value(), kParseBufferSize);
        // A read of zero bytes is taken as the end of the stream, and any byte still wanted then
        // makes the parse fail.
        if (n == 0) {
            error_ = std::string(kUnexpectedEndText);
            return false;
        }
        // The position resets only after a successful fill, so a failed refill leaves the old
        // state in place.
        pos_ = 0;
        len_ = n;
        return true;
    }

    ByteStream& stream_;
    std::unique_ptr<char[]> buffer_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    std::string error_;
};

// Renders the bad magic number for its error message. For example, 10 gives the low digit 2, then
// 10 >> 3 = 1 gives the digit 1, so the result is "12".
std::string octal(std::uint16_t value) {
    if (value == 0) return "0";
    std::string digits;
    while (value != 0) {
        digits.insert(digits.begin(), static_cast<char>('0' + (value & 7)));
        value = static_cast<std::uint16_t>(value >> 3);
    }
    return digits;
}

// Reads the sections of a compiled description in file order, one step
// each. A step returns the message of the first problem, or null to go on.
// A message is fixed text, followed by `detail_` (the number in a bad magic
// number's message); a failed read gives the reader's own message.
class DescriptionParser {
public:
    explicit DescriptionParser(ByteStream& stream) : in_(stream) {}

    // Each step reads fields saved by earlier ones. check_sizes must run before read_names,
    // because read_names subtracts one from names_size_.
    TextResult<TerminalDescription> parse() {
        using Step = Failure (DescriptionParser::*)();
        static constexpr Step kSteps[] = {
            &DescriptionParser::read_magic,    &DescriptionParser::read_section_sizes,
            &DescriptionParser::check_sizes,   &DescriptionParser::read_names,
            &DescriptionParser::read_booleans, &DescriptionParser::read_numbers,
            &DescriptionParser::read_strings,
        };
        for (const Step step : kSteps) {
            // A null Failure means go on, and the first non-null one ends the parse.
            if (const Failure failure = (this->*step)()) {
                // The sentinel is compared by address, not content. A read failure reports the
                // reader's own message, and any other failure reports its fixed text followed by
                // detail_.
                return TextResult<TerminalDescription>::failure(failure == kReadFailed ? in_.error()
                                                                                      : failure + detail_);
            }
        }
        // The description is moved out, so a parser object serves a single parse.
        return std::move(description_);
    }

private:
    using Failure = const char*;
    // A distinct pointer marking "see the reader's error". Every other Failure is a non-empty
    // literal.
    static constexpr Failure kReadFailed = "";

    static Failure read_failed() { return kReadFailed; }

    // The magic number selects the width of the numbers.
    Failure read_magic() {
        std::uint16_t magic = 0;
        if (!in_.read_u16(magic)) return read_failed();
        // The legacy magic means two-byte numbers, and the extended magic means four-byte numbers.
        // Any other value stops the parse.
        if (magic == kMagic16BitNumbers) {
            number_width_ = 2;
        } else if (magic == kMagic32BitNumbers) {
            number_width_ = 4;
        } else {
            detail_ = octal(magic);
            return "invalid magic number, found ";
        }
        return nullptr;
    }

    // The five section sizes, signed; -1 stands for an empty section.
    Failure read_section_sizes() {
        // The five header fields in file order: names byte count, boolean count, number count,
        // string-offset count, and string-table byte count.
        std::size_t* const sizes[] = {&names_size_, &boolean_count_, &number_count_, &string_count_, &table_size_};
        for (std::size_t* size : sizes) {
            std::uint16_t raw = 0;
            if (!in_.read_u16(raw)) return read_failed();
            // The raw field is read as signed, so 0xFFFF becomes −1 and maps to 0. Any value from
            // 0x8000 to 0xFFFE comes out below −1 and is rejected.
            const auto value = static_cast<std::int16_t>(raw);
            if (value < -1) return "incompatible file: length fields must be  >= -1";
            *size = value == -1 ? 0 : static_cast<std::size_t>(value);
        }
        return nullptr;
    }

    // Sizes the tables can hold.
    Failure check_sizes() {
        // A zero names size, including one given as −1, would make names_size_ − 1 wrap in
        // read_names.
        if (names_size_ == 0) return "incompatible file: names field must be at least 1 byte wide";
        // Capping each count at its table's length lets the later steps take one name per entry
        // without running off the end of a name text.
        if (boolean_count_ > kBooleanCapabilityCount) return "incompatible file: more booleans than expected";
        if (number_count_ > kNumberCapabilityCount) return "incompatible file: more numbers than expected";
        if (string_count_ > kStringCapabilityCount) return "incompatible file: more string offsets than expected";
        return nullptr;
    }

    // The names, split at each '|', then their terminating NUL.
    Failure read_names() {
        // names_size_ includes the trailing NUL, which is read and checked separately after the
        // text.
        std::string names(names_size_ - 1, '\0');
        if (!in_.read_exact(names.data(), names.size())) return read_failed();
        // UTF-8 validity is checked on the whole text before it is split.
        if (!platform::utf8::is_valid(names)) return "input not utf-8";
        std::size_t start = 0;
        // Splits at every '|'. "a|b" gives "a" and "b", a trailing bar adds an empty last name,
        // and text without bars gives a single name.
        while (true) {
            const std::size_t bar = names.find('|', start);
            if (bar == std::string::npos) {
                description_.names.push_back(names.substr(start));
                break;
            }
            description_.names.push_back(names.substr(start, bar - start));
            start = bar + 1;
        }
        std::uint8_t terminator = 0;
        if (!in_.read_u8(terminator)) return read_failed();
        if (terminator != 0) return "incompatible file: missing null terminator for names section";
        return nullptr;
    }

    // Booleans: only the value 1 sets a flag.
    Failure read_booleans() {
        std::string_view names = kBooleanNamesText;
        for (std::size_t i = 0; i < boolean_count_; ++i) {
            const std::string_view name = next_name(names);
            std::uint8_t value = 0;
            if (!in_.read_u8(value)) return read_failed();
            // Any value other than 1 leaves the flag out of the map.
            if (value == 1) description_.flags[std::string(name)] = true;
        }
        return nullptr;
    }

    // Numbers start on an even offset from the end of the header; all bits
    // set in their width means absent.
    Failure read_numbers() {
        // The header is twelve bytes and therefore even, so an odd total of names bytes and
        // booleans needs one pad byte. For example, 11 + 2 = 13 is odd, so one byte is read and
        // its value ignored.
        if ((names_size_ + boolean_count_) % 2 == 1) {
            std::uint8_t padding = 0;
            if (!in_.read_u8(padding)) return read_failed();
        }
        std::string_view names = kNumberNamesText;
        for (std::size_t i = 0; i < number_count_; ++i) {
            const std::string_view name = next_name(names);
            std::uint32_t value = 0;
            bool absent = false;
            if (number_width_ == 2) {
                std::uint16_t v16 = 0;
                if (!in_.read_u16(v16)) return read_failed();
                value = v16;
                absent = v16 == 0xFFFF;
            } else {
                if (!in_.read_u32(value)) return read_failed();
                absent = value == 0xFFFFFFFFu;
            }
            // Only the all-ones value is left out. Any other value, such as 0xFFFE in a two-byte
            // field, is stored as it reads, unsigned.
            if (!absent) description_.numbers[std::string(name)] = value;
        }
        return nullptr;
    }

    // Strings: offsets into a table of NUL-terminated strings.
    Failure read_strings() {
        // With no offsets the string table is not read at all, whatever table_size_ says.
        if (string_count_ == 0) return nullptr;
        // All offsets come before the table in the file, so they are read first and resolved once
        // the whole table is in memory.
        std::vector<std::uint16_t> offsets(string_count_);
        for (std::uint16_t& offset : offsets) {
            if (!in_.read_u16(offset)) return read_failed();
        }
        std::string table(table_size_, '\0');
        if (!in_.read_exact(table.data(), table.size())) return read_failed();
        std::string_view keys = kStringKeysText;
        for (std::size_t i = 0; i < string_count_; ++i) {
            const std::string_view key_name = next_name(keys);
            const std::uint16_t offset = offsets[i];
            if (offset == 0xFFFF) continue;  // absent
            std::string key(key_name);
            // operator[] creates the entry if needed and then empties it, so a cancelled
            // capability is present with an empty value.
            if (offset == 0xFFFE) {  // cancelled: present but empty
                description_.strings[std::move(key)].clear();
                continue;
            }
            // The string must start inside the table and end at a NUL inside it. For example, with
            // the table "ab\0cd\0" and offset 3, the NUL is found at 5, giving "cd". An offset at
            // or past the table's end fails.
            const std::size_t nul = offset < table.size() ? table.find('\0', offset) : std::string::npos;
            if (nul == std::string::npos) return "invalid file: missing NUL in string_table";
            description_.strings[std::move(key)] = table.substr(offset, nul - offset);
        }
        return nullptr;
    }

    BufferedReader in_;
    std::string detail_;
    TerminalDescription description_;
    std::size_t number_width_ = 0;
    std::size_t names_size_ = 0;
    std::size_t boolean_count_ = 0;
    std::size_t number_count_ = 0;
    std::size_t string_count_ = 0;
    std::size_t table_size_ = 0;
};

}  // namespace

// Hands out bytes from the front of its view and drops them from it. Once the view is exhausted it
// returns 0, which BufferedReader treats as the end of input.
IoResult<std::size_t> MemoryByteStream::read(char* buffer, std::size_t size) {
    const std::size_t take = std::min(size, bytes_.size());
    if (take > 0) std::memcpy(buffer, bytes_.data(), take);
    bytes_.remove_prefix(take);
    return take;
}

// Each function-local static is built on the first call and shared afterwards. The returned span
// views that static array.
std::span<const std::string_view> boolean_capability_names() {
    static const auto names = view_names<kBooleanCapabilityCount>(kBooleanNamesText);
    return names;
}
std::span<const std::string_view> number_capability_names() {
    static const auto names = view_names<kNumberCapabilityCount>(kNumberNamesText);
    return names;
}
std::span<const std::string_view> string_capability_short_names() {
    static const auto names = view_names<kStringCapabilityCount>(kStringShortNamesText);
    return names;
}
std::span<const std::string_view> string_capability_long_names() {
    static const auto names = view_names<kStringCapabilityCount>(kStringLongNamesText);
    return names;
}

// Walks the keys text on each call. A position at or beyond the string count returns an empty
// view.
std::string_view string_capability_key(std::size_t position) {
    return nth_name(kStringKeysText, position);
}

// A new parser and reader for each call, so no state is carried from one parse to the next.
TextResult<TerminalDescription> parse_description(ByteStream& stream) {
    return DescriptionParser(stream).parse();
}

}  // namespace runner::term
