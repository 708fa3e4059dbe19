#include "base/VoxleTypes.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <array>
#include <climits>
#include <cmath>
#include <utility>

namespace {
template <typename E, size_t N>
std::optional<E> parseBy(const std::array<std::pair<E, const char16_t *>, N> &table, const QString &text)
{
    for (const auto &[value, name] : table) {
        if (text == QString::fromUtf16(name))
            return value;
    }
    return std::nullopt;
}

template <typename E, size_t N> QString lookup(const std::array<std::pair<E, const char16_t *>, N> &table, E value)
{
    for (const auto &[v, name] : table) {
        if (v == value)
            return QString::fromUtf16(name);
    }
    return {};
}

template <typename E, size_t N> QList<E> casesOf(const std::array<std::pair<E, const char16_t *>, N> &table)
{
    QList<E> out;
    for (const auto &entry : table)
        out << entry.first;
    return out;
}

constexpr std::array<std::pair<DictationMode, const char16_t *>, 2> kModeLabels{
    {{DictationMode::polish, u"润色听写"}, {DictationMode::translate, u"语音翻译"}}};
constexpr std::array<std::pair<HotkeyScheme, const char16_t *>, 3> kSchemeLabels{
    {{HotkeyScheme::fn, u"Fn"}, {HotkeyScheme::modifiers, u"Fn/⌃/⌘"}, {HotkeyScheme::custom, u"自定义热键"}}};
constexpr std::array<std::pair<HotkeyScheme, const char16_t *>, 3> kSchemeIds{
    {{HotkeyScheme::fn, u"fn"}, {HotkeyScheme::modifiers, u"modifiers"}, {HotkeyScheme::custom, u"custom"}}};
constexpr std::array<std::pair<RecordingTriggerMode, const char16_t *>, 2> kTriggerLabels{
    {{RecordingTriggerMode::ptt, u"按住说话（PTT）"}, {RecordingTriggerMode::toggle, u"点击切换（Toggle）"}}};
constexpr std::array<std::pair<RecordingTriggerMode, const char16_t *>, 2> kTriggerIds{
    {{RecordingTriggerMode::ptt, u"ptt"}, {RecordingTriggerMode::toggle, u"toggle"}}};
constexpr std::array<std::pair<HotkeyAction, const char16_t *>, 4> kActionLabels{{{HotkeyAction::off, u"关闭"},
                                                                                  {HotkeyAction::record, u"录音"},
                                                                                  {HotkeyAction::polish, u"润色"},
                                                                                  {HotkeyAction::translate, u"翻译"}}};
constexpr std::array<std::pair<HotkeyAction, const char16_t *>, 4> kActionIds{
    {{HotkeyAction::off, u"off"},
     {HotkeyAction::record, u"record"},
     {HotkeyAction::polish, u"polish"},
     {HotkeyAction::translate, u"translate"}}};
constexpr std::array<std::pair<SpeechLanguage, const char16_t *>, 4> kSpeechLabels{
    {{SpeechLanguage::autoDetect, u"自动"},
     {SpeechLanguage::zh, u"中文"},
     {SpeechLanguage::en, u"英文"},
     {SpeechLanguage::ja, u"日语"}}};
constexpr std::array<std::pair<TranslationTargetLanguage, const char16_t *>, 3> kTargetLabels{
    {{TranslationTargetLanguage::zh, u"中文"},
     {TranslationTargetLanguage::en, u"英文"},
     {TranslationTargetLanguage::ja, u"日语"}}};
constexpr std::array<std::pair<VoxleSection, const char16_t *>, 6> kSectionLabels{{{VoxleSection::home, u"首页"},
                                                                                   {VoxleSection::account, u"账户"},
                                                                                   {VoxleSection::settings, u"设置"},
                                                                                   {VoxleSection::history, u"历史"},
                                                                                   {VoxleSection::assistant, u"助手"},
                                                                                   {VoxleSection::about, u"关于"}}};

// macOS virtual key codes (ANSI layout) and their names.
constexpr std::array<std::pair<quint16, const char16_t *>, 76> kKeyNames{{
    {0, u"A"},      {11, u"B"},      {8, u"C"},       {2, u"D"},        {14, u"E"},       {3, u"F"},
    {5, u"G"},      {4, u"H"},       {34, u"I"},      {38, u"J"},       {40, u"K"},       {37, u"L"},
    {46, u"M"},     {45, u"N"},      {31, u"O"},      {35, u"P"},       {12, u"Q"},       {15, u"R"},
    {1, u"S"},      {17, u"T"},      {32, u"U"},      {9, u"V"},        {13, u"W"},       {7, u"X"},
    {16, u"Y"},     {6, u"Z"},       {29, u"0"},      {18, u"1"},       {19, u"2"},       {20, u"3"},
    {21, u"4"},     {23, u"5"},      {22, u"6"},      {26, u"7"},       {28, u"8"},       {25, u"9"},
    {24, u"="},     {27, u"-"},      {30, u"]"},      {33, u"["},       {39, u"'"},       {41, u";"},
    {42, u"\\"},    {43, u","},      {44, u"/"},      {47, u"."},       {50, u"`"},       {49, u"Space"},
    {36, u"Enter"}, {51, u"Delete"}, {53, u"Esc"},    {54, u"Command"}, {55, u"Command"}, {56, u"Shift"},
    {60, u"Shift"}, {58, u"Option"}, {61, u"Option"}, {59, u"Control"}, {62, u"Control"}, {63, u"Fn"},
    {123, u"←"},    {124, u"→"},     {125, u"↓"},     {126, u"↑"},      {122, u"F1"},     {120, u"F2"},
    {99, u"F3"},    {118, u"F4"},    {96, u"F5"},     {97, u"F6"},      {98, u"F7"},      {100, u"F8"},
    {101, u"F9"},   {109, u"F10"},   {103, u"F11"},   {111, u"F12"},
}};
} // namespace

namespace Voxle {

QString label(DictationMode v)
{
    return lookup(kModeLabels, v);
}
QString label(HotkeyScheme v)
{
    return lookup(kSchemeLabels, v);
}
QString label(RecordingTriggerMode v)
{
    return lookup(kTriggerLabels, v);
}
QString label(HotkeyAction v)
{
    return lookup(kActionLabels, v);
}
QString label(SpeechLanguage v)
{
    return lookup(kSpeechLabels, v);
}
QString label(TranslationTargetLanguage v)
{
    return lookup(kTargetLabels, v);
}
QString label(VoxleSection v)
{
    return lookup(kSectionLabels, v);
}
QString label(AppStatus v)
{
    switch (v) {
    case AppStatus::idle:
        return QStringLiteral("空闲");
    case AppStatus::recording:
        return QStringLiteral("录音中");
    case AppStatus::processing:
        return QStringLiteral("处理中");
    case AppStatus::error:
        return QStringLiteral("错误");
    }
    return {};
}

QString id(HotkeyScheme v)
{
    return lookup(kSchemeIds, v);
}
QString id(RecordingTriggerMode v)
{
    return lookup(kTriggerIds, v);
}
QString id(HotkeyAction v)
{
    return lookup(kActionIds, v);
}

} // namespace Voxle

std::optional<HotkeyScheme> parseHotkeyScheme(const QString &text)
{
    return parseBy(kSchemeIds, text);
}
std::optional<RecordingTriggerMode> parseRecordingTriggerMode(const QString &text)
{
    return parseBy(kTriggerIds, text);
}
std::optional<HotkeyAction> parseHotkeyAction(const QString &text)
{
    return parseBy(kActionIds, text);
}
std::optional<TranslationTargetLanguage> parseTranslationTargetLanguageLabel(const QString &text)
{
    return parseBy(kTargetLabels, text);
}

QList<HotkeyScheme> allHotkeySchemes()
{
    return casesOf(kSchemeLabels);
}
QList<RecordingTriggerMode> allRecordingTriggerModes()
{
    return casesOf(kTriggerLabels);
}
QList<HotkeyAction> allHotkeyActions()
{
    return casesOf(kActionLabels);
}
QList<SpeechLanguage> allSpeechLanguages()
{
    return casesOf(kSpeechLabels);
}
QList<TranslationTargetLanguage> allTranslationTargetLanguages()
{
    return casesOf(kTargetLabels);
}
QList<VoxleSection> allSections()
{
    return casesOf(kSectionLabels);
}

std::optional<QStringList> languageHints(SpeechLanguage language)
{
    switch (language) {
    case SpeechLanguage::autoDetect:
        return std::nullopt;
    case SpeechLanguage::zh:
        return QStringList{QStringLiteral("zh")};
    case SpeechLanguage::en:
        return QStringList{QStringLiteral("en")};
    case SpeechLanguage::ja:
        return QStringList{QStringLiteral("ja")};
    }
    return std::nullopt;
}

QByteArray HotkeyBinding::toStorageJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("keyCode"), static_cast<int>(keyCode));
    o.insert(QStringLiteral("modifiersRawValue"), modifiers);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<HotkeyBinding> HotkeyBinding::fromStorageJson(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    const QJsonValue code = o.value(QStringLiteral("keyCode"));
    const QJsonValue mods = o.value(QStringLiteral("modifiersRawValue"));
    if (!code.isDouble() || !mods.isDouble())
        return std::nullopt;
    const double c = code.toDouble();
    const double m = mods.toDouble();
    // Only whole numbers in range decode, as a strict decoder would insist. The range is checked first:
    // converting a double outside the integer's range is undefined.
    if (!(c >= 0 && c <= 65535) || std::trunc(c) != c)
        return std::nullopt;
    if (!(m >= INT_MIN && m <= INT_MAX) || std::trunc(m) != m)
        return std::nullopt;
    return HotkeyBinding{static_cast<quint16>(c), static_cast<int>(m)};
}

QString keyName(quint16 keyCode)
{
    for (const auto &[code, name] : kKeyNames) {
        if (code == keyCode)
            return QString::fromUtf16(name);
    }
    return QStringLiteral("KeyCode(%1)").arg(keyCode);
}

QString displayText(const HotkeyBinding &binding, bool shiftForced)
{
    QStringList parts;
    if (binding.has(HotkeyBinding::control))
        parts << QStringLiteral("⌃");
    if (binding.has(HotkeyBinding::option))
        parts << QStringLiteral("⌥");
    if (binding.has(HotkeyBinding::shift) || shiftForced)
        parts << QStringLiteral("⇧");
    if (binding.has(HotkeyBinding::command))
        parts << QStringLiteral("⌘");
    parts << keyName(binding.keyCode);
    return parts.join(QLatin1Char(' '));
}
