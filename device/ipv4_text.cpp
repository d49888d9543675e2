/*
 * Checks the address texts and mask numbers that devices and users supply; is_ipv4_text parses by
 * hand, without a library conversion.
 */
#include "device/ipv4_text.h"

#include <QRegularExpression>
#include <QString>

bool is_ipv4_text(const std::string &text)
{
    int parts = 0;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (parts < 4) {
        if (parts > 0) {
            if (i >= n || text[i] != '.')
                return false;
            ++i;
        }
        const std::size_t start = i;
        int value = 0;
        // At most three digits are read per part, so the value stays below 1000. "256" is refused
        // by the range check, and "1234" stops after "123", where the next dot or end check fails.
        while (i < n && text[i] >= '0' && text[i] <= '9' && i - start < 3) {
            value = value * 10 + (text[i] - '0');
            ++i;
        }
        const std::size_t digits = i - start;
        if (digits == 0 || value > 255)
            return false;
        // "010" is octal to some parsers and decimal to others: refuse it.
        if (digits > 1 && text[start] == '0')
            return false;
        ++parts;
    }
    return i == n;
}

bool is_mask(std::uint32_t mask)
{
    static const QRegularExpression pattern(QStringLiteral("^([1]+[0]+)$"));
    // The number is written in base 2 without leading zeros. 0xFFFFFF00 gives 24 ones and 8 zeros
    // and matches, while all ones fails because the pattern needs at least one zero.
    return pattern.match(QString::number(mask, 2)).hasMatch();
}

bool same_subnet(std::uint32_t address, std::uint32_t gateway, std::uint32_t mask)
{
    return ((address ^ gateway) & mask) == 0;
}
