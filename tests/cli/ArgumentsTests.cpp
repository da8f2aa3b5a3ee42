/*
 * Checks the command line's parsing, the choice between command line and window, and the name
 * patterns. A table of cases feeds each argument list to parseArguments() and compares the outcome
 * with an expected Parsed, which small helpers build from one local pair of endpoints. The other
 * two tests loop over tables of their own and call wantsCommandLine() and matchesPattern()
 * directly. Error texts are compared whole, so rewording a message in the parser means changing
 * its cases here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/Arguments.h"

namespace {

using cli::Action;
using cli::Arguments;
using cli::Endpoint;
using cli::Parsed;

// One row of the table: expected stands for success and refusal alike, since Parsed carries both
// the arguments and the error text.
struct Case {
    const char* name;
    std::vector<std::string> arguments;
    Parsed expected;
};

// What "localhost/a" must become: the user is the default name the test passes in, and 3306 is the
// port when none is written. Both must stay defined above kCases, whose initialisers copy them,
// because objects in one source file are initialised in the order of their definition.
const Endpoint kLocalA{"eu", "localhost", 3306, "a"};
const Endpoint kLocalB{"eu", "localhost", 3306, "b"};

// The default parameters are what the parser must give when --saida and --alterados are absent, so
// a case names only what it changes.
Parsed compare(Endpoint origem, Endpoint destino, std::string saida = ".", bool alterados = false) {
    // The braces fill Arguments in declaration order: a member inserted among these would shift
    // the values after it.
    return Parsed{Arguments{Action::Compare, std::move(origem), std::move(destino), std::move(saida), alterados, {}}, ""};
}

// Inside this file compare is also the function above, yet compare::Choices still finds the
// namespace, as a lookup before :: passes over functions. The case Choices shows the order of the
// braces: tables taken, tables ignored, columns ignored, then the binarios flag. Its list "
// produtos , p?dido*,x" must give three items with the blanks around them trimmed.
Parsed chosen(compare::Choices choices) {
    Parsed parsed = compare(kLocalA, kLocalB);
    parsed.arguments.choices = std::move(choices);
    return parsed;
}

// The local pair with one of the flags that take no value set.
Parsed flagged(bool Arguments::*flag) {
    Parsed parsed = compare(kLocalA, kLocalB);
    // The pointer to member lets one helper serve each such flag; a new bool option needs no
    // helper of its own.
    parsed.arguments.*flag = true;
    return parsed;
}

// The arguments expected beside an error are default ones, even where good options came first:
// NoDestino reads a valid --origem and must still not hand it back.
Parsed refused(std::string error) { return Parsed{Arguments{}, std::move(error)}; }

// Only the action is set, so VersionAfterGoodOptions also requires that the --origem read before
// --version is not kept.
Parsed action(Action what) {
    Parsed parsed;
    parsed.arguments.action = what;
    return parsed;
}

// Test names show the case's name rather than its bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Empty, because the cases share no set-up: it only ties the table to the test body.
class ParseArguments : public ::testing::TestWithParam<Case> {};

// "eu" plays the user for endpoints that name none; kLocalA and kLocalB carry the same name and
// must change with it.
TEST_P(ParseArguments, GivesTheArgumentsOrTheReason) {
    EXPECT_EQ(cli::parseArguments(GetParam().arguments, "eu"), GetParam().expected);
}

// Arguments are judged from left to right and the first to settle the matter wins: --help before
// --bogus gives the help, the other order the error. In an endpoint the first slash starts the
// database and the last @ before it ends the user, so "a@b@h/x/y:z" is user "a@b", host "h",
// database "x/y:z". In "h:0003306/@" the port's leading zeros are harmless and the @ is the
// database. A port must be digits alone from 1 to 65535, and one too long for an integer gets the
// same refusal as 65536.
const Case kCases[] = {
    {"Plain", {"--origem", "localhost/a", "--destino", "localhost/b"}, compare(kLocalA, kLocalB)},
    {"EqualsForms", {"--destino=localhost/b", "--origem=localhost/a", "--saida=/tmp/x"},
     compare(kLocalA, kLocalB, "/tmp/x")},
    {"EverythingGiven", {"--origem", "ana@10.0.0.5:3307/loja", "--destino", "bia@db.example:1/loja2", "--saida", "out"},
     compare({"ana", "10.0.0.5", 3307, "loja"}, {"bia", "db.example", 1, "loja2"}, "out")},
    {"IPv6InBrackets", {"--origem", "[::1]:65535/a", "--destino", "u@[fe80::1%eth0]/b"},
     compare({"eu", "::1", 65535, "a"}, {"u", "fe80::1%eth0", 3306, "b"})},
    {"UserWithAtAndDatabaseWithSlashAndColon", {"--origem", "a@b@h/x/y:z", "--destino", "h:0003306/@"},
     compare({"a@b", "h", 3306, "x/y:z"}, {"eu", "h", 3306, "@"})},
    {"Alterados", {"--alterados", "--origem", "localhost/a", "--destino", "localhost/b"},
     compare(kLocalA, kLocalB, ".", true)},
    {"AlteradosRepeated", {"--origem", "h/a", "--alterados", "--destino", "h/b", "--alterados"},
     refused("opção repetida: --alterados")},
    {"AlteradosTakesNoValue", {"--origem", "h/a", "--destino", "h/b", "--alterados=sim"},
     refused("opção desconhecida: --alterados=sim")},
    {"Explicar", {"--origem", "localhost/a", "--explicar", "--destino", "localhost/b"}, flagged(&Arguments::explicar)},
    {"ExplicarRepeated", {"--explicar", "--origem", "h/a", "--destino", "h/b", "--explicar"},
     refused("opção repetida: --explicar")},
    {"Comprimir", {"--comprimir", "--origem", "localhost/a", "--destino", "localhost/b"}, flagged(&Arguments::comprimir)},
    {"ComprimirRepeated", {"--origem", "h/a", "--comprimir", "--destino", "h/b", "--comprimir"},
     refused("opção repetida: --comprimir")},
    {"Choices", {"--origem", "localhost/a", "--destino", "localhost/b", "--tabelas", " produtos , p?dido*,x",
                 "--ignorar-tabelas=log_*", "--binarios", "--ignorar-colunas", "*.data_alteracao,itens.visto"},
     chosen({{"produtos", "p?dido*", "x"}, {"log_*"}, {"*.data_alteracao", "itens.visto"}, true})},
    {"ChoiceRepeated", {"--origem", "h/a", "--destino", "h/b", "--tabelas", "a", "--tabelas", "b"},
     refused("opção repetida: --tabelas")},
    {"BinariosRepeated", {"--origem", "h/a", "--binarios", "--destino", "h/b", "--binarios"},
     refused("opção repetida: --binarios")},
    {"ChoiceWithoutValue", {"--origem", "h/a", "--destino", "h/b", "--ignorar-tabelas"},
     refused("falta o valor de --ignorar-tabelas")},
    {"EmptyItem", {"--origem", "h/a", "--destino", "h/b", "--ignorar-tabelas", "a, ,b"},
     refused("--ignorar-tabelas \"a, ,b\": item vazio na lista")},
    {"ColumnWithoutTable", {"--origem", "h/a", "--destino", "h/b", "--ignorar-colunas", "t.c,.c"},
     refused("--ignorar-colunas \".c\": use tabela.coluna ou *.coluna")},
    {"HelpWinsWhereItStands", {"--help", "--bogus"}, action(Action::Help)},
    {"VersionAfterGoodOptions", {"--origem", "h/a", "--version"}, action(Action::Version)},
    {"ErrorBeforeHelp", {"--bogus", "--help"}, refused("opção desconhecida: --bogus")},
    {"Nothing", {}, refused("falta --origem")},
    {"NoDestino", {"--origem", "h/a"}, refused("falta --destino")},
    {"UnknownOption", {"--origem", "h/a", "--destino", "h/b", "--senha", "x"}, refused("opção desconhecida: --senha")},
    {"QtOptionBesideOurs", {"-platform", "offscreen", "--origem", "h/a"}, refused("opção desconhecida: -platform")},
    {"Positional", {"--origem", "h/a", "h/b"}, refused("argumento inesperado: \"h/b\"")},
    {"MissingValueAtEnd", {"--origem", "h/a", "--destino"}, refused("falta o valor de --destino")},
    {"MissingValueBeforeOption", {"--origem", "--destino", "h/b"}, refused("falta o valor de --origem")},
    {"EmptyEqualsValue", {"--origem=", "--destino", "h/b"}, refused("falta o valor de --origem")},
    {"EmptySaida", {"--origem", "h/a", "--destino", "h/b", "--saida", ""}, refused("falta o valor de --saida")},
    {"Repeated", {"--origem", "h/a", "--origem=h/c", "--destino", "h/b"}, refused("opção repetida: --origem")},
    {"NoDatabase", {"--origem", "h:3306", "--destino", "h/b"}, refused("--origem \"h:3306\": falta /BANCO")},
    {"EmptyDatabase", {"--origem", "h/a", "--destino", "h/"}, refused("--destino \"h/\": banco vazio depois de /")},
    {"EmptyHost", {"--origem", "u@/a", "--destino", "h/b"}, refused("--origem \"u@/a\": host vazio")},
    {"EmptyHostBeforePort", {"--origem", ":3306/a", "--destino", "h/b"}, refused("--origem \":3306/a\": host vazio")},
    {"EmptyBrackets", {"--origem", "[]/a", "--destino", "h/b"}, refused("--origem \"[]/a\": host vazio")},
    {"EmptyUser", {"--origem", "@h/a", "--destino", "h/b"}, refused("--origem \"@h/a\": usuário vazio antes de @")},
    {"PortNotDigits", {"--origem", "h:33o6/a", "--destino", "h/b"},
     refused("--origem \"h:33o6/a\": porta inválida \"33o6\" (de 1 a 65535)")},
    {"PortSigned", {"--origem", "h:+3306/a", "--destino", "h/b"},
     refused("--origem \"h:+3306/a\": porta inválida \"+3306\" (de 1 a 65535)")},
    {"PortZero", {"--origem", "h:0/a", "--destino", "h/b"}, refused("--origem \"h:0/a\": porta inválida \"0\" (de 1 a 65535)")},
    {"PortTooBig", {"--origem", "h:65536/a", "--destino", "h/b"},
     refused("--origem \"h:65536/a\": porta inválida \"65536\" (de 1 a 65535)")},
    {"PortOverflowing", {"--origem", "h:99999999999999999999/a", "--destino", "h/b"},
     refused("--origem \"h:99999999999999999999/a\": porta inválida \"99999999999999999999\" (de 1 a 65535)")},
    {"PortEmpty", {"--origem", "h:/a", "--destino", "h/b"}, refused("--origem \"h:/a\": porta inválida \"\" (de 1 a 65535)")},
    {"UnclosedBracket", {"--origem", "[::1/a", "--destino", "h/b"}, refused("--origem \"[::1/a\": colchete sem fechar")},
    {"JunkAfterBracket", {"--origem", "[::1]3306/a", "--destino", "h/b"},
     refused("--origem \"[::1]3306/a\": depois de ] só pode vir :PORTA")},
    {"StrayBracket", {"--origem", "h]/a", "--destino", "h/b"}, refused("--origem \"h]/a\": colchete fora do lugar")},
    {"BareIPv6", {"--origem", "::1/a", "--destino", "h/b"},
     refused("--origem \"::1/a\": endereço IPv6 vai entre colchetes, como [::1]")},
};

// Each case's name becomes part of a test's name, so it must be unique and hold only letters,
// digits and underscores; GoogleTest rejects others.
INSTANTIATE_TEST_SUITE_P(Cases, ParseArguments, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One option of ours anywhere is enough, even beside Qt's own or without its value, as in the case
// ending in "--origem"; the complaint is then left to parseArguments(). Names must match in full
// up to an equals sign: "--origemx" and "-help" leave the window.
TEST(WantsCommandLine, OnlyOurOptionsLeaveTheWindow) {
    const struct {
        std::vector<std::string> arguments;
        bool expected;
    } cases[] = {
        {{}, false},
        {{"-platform", "offscreen"}, false},
        {{"-style", "fusion", "--reverse"}, false},
        {{"--origemx"}, false},
        {{"-help"}, false},
        {{"--help"}, true},
        {{"--version"}, true},
        {{"-platform", "offscreen", "--origem"}, true},
        {{"--destino=h/b"}, true},
        {{"--saida", "x"}, true},
        {{"--alterados"}, true},
        {{"--binarios"}, true},
        {{"--tabelas=x"}, true},
    };
    for (const auto& c : cases) {
        // These cases have no names, so the argument list itself is printed to tell which one
        // failed.
        EXPECT_EQ(cli::wantsCommandLine(c.arguments), c.expected) << ::testing::PrintToString(c.arguments);
    }
}

// The patterns of --tabelas and the like: * any run (none too), ? one byte, letter case
// counting; a column's name matched without regard to it.
TEST(Patterns, MatchAsTheShellsDo) {
    // The whole name must be used up: "p*s" fails on "pedido" for want of a final s. In "aXbYbZc"
    // the second * of "a*b*c" has to reach past a b to the c at the end, so a matcher must not
    // stop at the first fit. "sess?es" needs seven bytes and "sesses" has six.
    const struct {
        const char* pattern;
        const char* name;
        bool matches;
    } cases[] = {
        {"produtos", "produtos", true},  {"produtos", "Produtos", false}, {"produtos", "produtos2", false},
        {"p*", "p", true},               {"p*s", "pedidos", true},       {"p*s", "pedido", false},
        {"*_log", "acesso_log", true},   {"*_log", "acesso_log_2", false}, {"a*b*c", "aXbYbZc", true},
        {"sess?es", "sessoes", true},    {"sess?es", "sesses", false},   {"*", "", true},
        {"?", "", false},                {"**x", "x", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compare::matchesPattern(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
    }
    compare::Choices choices;
    // The capitals in the pattern are deliberate: letter case must be ignored on the pattern's
    // side as well as on the name's, which "VISTO" covers below.
    choices.ignorarColunas = {"*.Data_Alteracao", "itens.visto"};
    EXPECT_TRUE(choices.ignoresColumn("produtos", "data_alteracao"));
    EXPECT_TRUE(choices.ignoresColumn("itens", "VISTO"));
    // The table's part still counts letter case, so "Itens" is not "itens" although the column
    // fits.
    EXPECT_FALSE(choices.ignoresColumn("Itens", "visto"));
    // A column listed for one table stays compared in the others; only the *. form reaches them
    // all.
    EXPECT_FALSE(choices.ignoresColumn("produtos", "visto"));
}

} // namespace
