#include "help/viewer/code_page.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace lumbrelle::help {

int CodePageForLcid(std::uint32_t lcid) {
    // The primary language is the low ten bits; a few code pages depend on
    // the sublanguage as well (Serbian Latin vs Cyrillic, Chinese variants).
    const std::uint32_t language = lcid & 0x3FF;
    switch (lcid & 0xFFFF) {
        case 0x0404:
        case 0x0C04:
        case 0x1404:
            return 950;  // Chinese, traditional
        case 0x0804:
        case 0x1004:
            return 936;  // Chinese, simplified
        case 0x081A:
        case 0x141A:
            return 1250;  // Serbian/Bosnian, Latin
        case 0x0C1A:
        case 0x201A:
            return 1251;  // Serbian/Bosnian, Cyrillic
        default:
            break;
    }
    switch (language) {
        case 0x05:
        case 0x0E:
        case 0x15:
        case 0x18:
        case 0x1A:
        case 0x1B:
        case 0x1C:
        case 0x24:
            return 1250;  // Czech, Hungarian, Polish, Romanian, Croatian, Slovak, Albanian,
                          // Slovenian
        case 0x02:
        case 0x19:
        case 0x22:
        case 0x23:
        case 0x2F:
        case 0x3F:
        case 0x40:
        case 0x44:
        case 0x50:
            return 1251;  // Bulgarian, Russian, Ukrainian, Belarusian, Macedonian, Kazakh, Kyrgyz,
                          // Tatar, Mongolian
        case 0x08:
            return 1253;  // Greek
        case 0x1F:
        case 0x2C:
        case 0x43:
            return 1254;  // Turkish, Azeri (Latin), Uzbek (Latin)
        case 0x0D:
            return 1255;  // Hebrew
        case 0x01:
        case 0x20:
        case 0x29:
            return 1256;  // Arabic, Urdu, Farsi
        case 0x25:
        case 0x26:
        case 0x27:
            return 1257;  // Estonian, Latvian, Lithuanian
        case 0x2A:
            return 1258;  // Vietnamese
        case 0x1E:
            return 874;  // Thai
        case 0x11:
            return 932;  // Japanese
        case 0x12:
            return 949;  // Korean
        case 0x04:
            return 936;  // Chinese, by default simplified
        default:
            return 1252;
    }
}

namespace {

QByteArray EncodingName(int codePage) {
    switch (codePage) {
        case 874:
            return "windows-874";
        case 932:
            return "Shift_JIS";
        case 936:
            return "GBK";
        case 949:
            return "windows-949";
        case 950:
            return "Big5";
        default:
            return "windows-" + QByteArray::number(codePage);
    }
}

QByteArray DeclaredCharset(const QByteArray& bytes) {
    // Only the head matters; the declaration must come before any text.
    const QString head = QString::fromLatin1(bytes.left(2048));
    static const QRegularExpression charset(
        QStringLiteral(R"(<meta[^>]*charset\s*=\s*["']?([A-Za-z0-9_.:-]+))"),
        QRegularExpression::CaseInsensitiveOption);
    const auto match = charset.match(head);
    return match.hasMatch() ? match.captured(1).toLatin1() : QByteArray();
}

}  // namespace

QString DecodePage(const QByteArray& bytes, int codePage) {
    const QByteArray declared = DeclaredCharset(bytes);
    if (!declared.isEmpty()) {
        QStringDecoder decoder(declared.constData());
        if (decoder.isValid()) return decoder.decode(bytes);
    }
    QStringDecoder decoder(EncodingName(codePage).constData());
    if (!decoder.isValid()) decoder = QStringDecoder("windows-1252");
    if (!decoder.isValid()) return QString::fromLatin1(bytes);
    return decoder.decode(bytes);
}

}  // namespace lumbrelle::help
