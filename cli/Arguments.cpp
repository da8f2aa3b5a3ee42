/*
 * Turns the words of the command line into an Arguments value or one Portuguese error message,
 * with no input beyond its parameters. parseArguments first sorts the words into flags and one
 * text slot per value option, and only then interprets the slots: parseEndpoint takes the two
 * databases and parseList the three lists. unmatchedChoice belongs to a later moment, when the
 * table and column names of both databases are known, and checks that each pattern matches
 * something. The parsers report failure through a bool or an error text instead of throwing, and
 * they write their result only once the whole input has been accepted.
 */
#include "cli/Arguments.h"

#include <algorithm>
#include <array>
#include <optional>

namespace cli {

namespace {

// The order is part of the logic: parseArguments uses an option's position here as its slot
// number. Slots 0 and 1 are the required endpoints, 2 is the output folder, 3 to 5 are the lists,
// and slot 5 alone must hold column patterns. Moving or inserting an entry means changing those
// numbers too.
constexpr std::array<std::string_view, 6> kValueOptions = {"--origem",  "--destino",         "--saida",
                                                           "--tabelas", "--ignorar-tabelas", "--ignorar-colunas"};
// Only wantsCommandLine reads this list; parseArguments tests each flag by its own comparison. A
// new flag has to be added in both places, or, given alone, it would not select the command line.
constexpr std::array<std::string_view, 6> kFlagOptions = {"--help", "--version", "--alterados", "--binarios",
                                                           "--explicar", "--comprimir"};

bool isValueOption(std::string_view name) {
    for (std::string_view option : kValueOptions) {
        if (name == option) return true;
    }
    return false;
}

// "--origem=x" gives "--origem"; anything else is its own name.
std::string_view optionName(std::string_view argument) {
    const auto equals = argument.find('=');
    // The cut is at the first '=', so a value may hold more of them: "--saida=a=b" is named
    // "--saida" and its value is "a=b". A word with a single dash keeps its '=' as part of the
    // name.
    if (argument.starts_with("--") && equals != std::string_view::npos) return argument.substr(0, equals);
    return argument;
}

// Decimal digits only (leading zeros allowed), 1 to 65535.
std::optional<int> parsePortText(std::string_view text) {
    if (text.empty()) return std::nullopt;
    int port = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + (c - '0');
        // Checked after each digit, so port is at most 65535 before the next multiplication and a
        // long run of digits cannot overflow the int. "65536" reaches 6553 * 10 + 6 and is refused
        // here, while "003306" gives 3306.
        if (port > 65535) return std::nullopt;
    }
    // Only zeros get this far with a value below 1, as in "0" or "000".
    if (port < 1) return std::nullopt;
    return port;
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

} // namespace

// One known option anywhere is enough, whatever surrounds it. Value options count with or without
// "=x", but a flag must match the whole word, so "--help=x" by itself does not count.
bool wantsCommandLine(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        const std::string_view name = optionName(argument);
        if (isValueOption(name)) return true;
        for (std::string_view flag : kFlagOptions) {
            if (argument == flag) return true;
        }
    }
    return false;
}

// Cuts the text from the outside in: database, user, then host and port. "ana@[::1]:3307/loja"
// splits at '/' into "ana@[::1]:3307" and "loja"; the '@' gives the user "ana"; the brackets give
// the host "::1", and the rest, ":3307", gives the port. On failure endpoint keeps what it held.
bool parseEndpoint(std::string_view text, const std::string& loginName, Endpoint& endpoint, std::string& error) {
    // No IPv6 address holds a '/', so the first one ends USUARIO@HOST:PORTA; the database
    // name after it is taken as it is.
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) {
        error = "falta /BANCO";
        return false;
    }
    std::string_view server = text.substr(0, slash);
    const std::string_view database = text.substr(slash + 1);

    std::string user = loginName;
    // A host never holds an '@', so the last one ends the user name.
    if (const auto at = server.rfind('@'); at != std::string_view::npos) {
        // Copied into a string before the prefix is dropped. With "a@b@host" the user is "a@b". An
        // '@' with nothing before it is an error and does not fall back to loginName, which stands
        // only when there is no '@'.
        user = server.substr(0, at);
        server.remove_prefix(at + 1);
        if (user.empty()) {
            error = "usuário vazio antes de @";
            return false;
        }
    }

    std::string_view host;
    // Absent and empty differ: "host/loja" has no port text and takes the default, while
    // "host:/loja" has an empty one, which parsePortText refuses.
    std::optional<std::string_view> portText;
    if (server.starts_with('[')) {
        const auto close = server.find(']');
        if (close == std::string_view::npos) {
            error = "colchete sem fechar";
            return false;
        }
        // The server starts with '[', so close is at least 1 and the length cannot wrap around.
        // "[]" gives an empty host, refused further down with the check both branches share.
        host = server.substr(1, close - 1);
        const std::string_view rest = server.substr(close + 1);
        if (!rest.empty()) {
            if (!rest.starts_with(':')) {
                error = "depois de ] só pode vir :PORTA";
                return false;
            }
            portText = rest.substr(1);
        }
        // The host ends at the first ']', so only a second '[' can be caught here, as in "[[::1]".
        if (host.find_first_of("[]") != std::string_view::npos) {
            error = "colchete fora do lugar";
            return false;
        }
    } else {
        const auto colon = server.find(':');
        // Without a colon the length is npos, which takes the whole server as the host.
        host = server.substr(0, colon);
        if (colon != std::string_view::npos) {
            portText = server.substr(colon + 1);
            // Two colons: an IPv6 address, whose last group would otherwise pass for a port.
            if (portText->find(':') != std::string_view::npos) {
                error = "endereço IPv6 vai entre colchetes, como [::1]";
                return false;
            }
        }
        if (host.find_first_of("[]") != std::string_view::npos) {
            error = "colchete fora do lugar";
            return false;
        }
    }
    if (host.empty()) {
        error = "host vazio";
        return false;
    }
    // The same default stands in Endpoint and in the usage text; the three have to change
    // together.
    int port = 3306;
    if (portText) {
        const std::optional<int> parsed = parsePortText(*portText);
        if (!parsed) {
            error = "porta inválida " + quoted(*portText) + " (de 1 a 65535)";
            return false;
        }
        port = *parsed;
    }
    if (database.empty()) {
        error = "banco vazio depois de /";
        return false;
    }
    // The views point into the caller's text, so host and database are copied into strings that
    // outlive it.
    endpoint = Endpoint{user, std::string(host), port, std::string(database)};
    return true;
}

// Words are read left to right and the first decisive one wins: "--help --foo" asks for help,
// while "--foo --help" is an error. Help and version return before the required endpoints are
// checked, so they work alone.
Parsed parseArguments(const std::vector<std::string>& arguments, const std::string& loginName) {
    Parsed result;
    // Puts the arguments back to their defaults, so a refused command line carries nothing
    // half-filled beside its error. The message is built before the reset, and may therefore quote
    // values already parsed.
    const auto fail = [&result](std::string error) {
        result.arguments = Arguments{};
        result.error = std::move(error);
        return result;
    };
    // One text per value option, empty until the option is seen; this is how a missing option and
    // a repeated one are told apart.
    std::optional<std::string> values[kValueOptions.size()];
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--help") {
            result.arguments.action = Action::Help;
            return result;
        }
        if (argument == "--version") {
            result.arguments.action = Action::Version;
            return result;
        }
        if (argument == "--alterados") {
            if (result.arguments.alterados) return fail("opção repetida: --alterados");
            result.arguments.alterados = true;
            continue;
        }
        if (argument == "--explicar") {
            if (result.arguments.explicar) return fail("opção repetida: --explicar");
            result.arguments.explicar = true;
            continue;
        }
        if (argument == "--comprimir") {
            if (result.arguments.comprimir) return fail("opção repetida: --comprimir");
            result.arguments.comprimir = true;
            continue;
        }
        if (argument == "--binarios") {
            if (result.arguments.choices.binarios) return fail("opção repetida: --binarios");
            result.arguments.choices.binarios = true;
            continue;
        }
        const std::string_view name = optionName(argument);
        std::size_t slot = 0;
        while (slot < kValueOptions.size() && kValueOptions[slot] != name) ++slot;
        // No value option has this name. A flag written with a value, such as "--binarios=1", also
        // ends here as an unknown option, since the flag tests above compare the whole word.
        if (slot == kValueOptions.size()) {
            if (argument.starts_with('-')) return fail("opção desconhecida: " + argument);
            return fail("argumento inesperado: " + quoted(argument));
        }
        std::string value;
        // The name is shorter than the word only when optionName cut it at '='. For "--saida=x"
        // the name has 7 characters and the value starts at 8.
        if (name.size() < argument.size()) {
            value = argument.substr(name.size() + 1);
        } else if (i + 1 < arguments.size() && !arguments[i + 1].starts_with("--")) {
            // Advancing i consumes the next word, so it is not read again as an option. A word
            // starting with "--" is not taken as a value: "--saida --alterados" reports a missing
            // value, and a folder with such a name needs the "--saida=--nome" form.
            value = arguments[++i];
        }
        // Covers three cases alike: nothing follows, the text after '=' is empty, or the next word
        // is empty. A filled slot therefore never holds an empty string.
        if (value.empty()) return fail("falta o valor de " + std::string(name));
        if (values[slot]) return fail("opção repetida: " + std::string(name));
        values[slot] = std::move(value);
    }
    // Only the two endpoints are required. They are checked in this order, so when both are wrong
    // the error is about --origem.
    for (std::size_t slot = 0; slot < 2; ++slot) {
        const std::string name(kValueOptions[slot]);
        if (!values[slot]) return fail("falta " + name);
        Endpoint& endpoint = slot == 0 ? result.arguments.origem : result.arguments.destino;
        std::string error;
        if (!parseEndpoint(*values[slot], loginName, endpoint, error)) {
            return fail(name + " " + quoted(*values[slot]) + ": " + error);
        }
    }
    if (values[2]) result.arguments.saida = *values[2];
    compare::Choices& choices = result.arguments.choices;
    // In the order of slots 3 to 5, as lists[slot - 3] expects. A list that was not given stays
    // empty.
    std::vector<std::string>* lists[] = {&choices.tabelas, &choices.ignorarTabelas, &choices.ignorarColunas};
    for (std::size_t slot = 3; slot < kValueOptions.size(); ++slot) {
        std::string error;
        if (values[slot] && !parseList(kValueOptions[slot], *values[slot], slot == 5, *lists[slot - 3], error)) {
            return fail(error);
        }
    }
    return result;
}

// Walks from comma to comma and fills a local vector, so items changes only if every item passes.
// "a, b" gives "a" and "b". Blanks inside an item and repeated items are kept.
bool parseList(std::string_view option, std::string_view text, bool columns, std::vector<std::string>& items,
               std::string& error) {
    std::vector<std::string> parsed;
    for (std::size_t start = 0;;) {
        const auto comma = text.find(',', start);
        std::string_view item = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        // An empty text, a doubled comma and a trailing comma all end here. For "a," the second
        // start equals the length, where substr still gives an empty view.
        if (item.empty()) {
            error = std::string(option) + " " + quoted(text) + ": item vazio na lista";
            return false;
        }
        std::string table;
        std::string column;
        // The split serves only as a test of the form; the list stores the whole trimmed item, not
        // the two halves.
        if (columns && !compare::splitColumnPattern(item, table, column)) {
            error = std::string(option) + " " + quoted(item) + ": use tabela.coluna ou *.coluna";
            return false;
        }
        parsed.emplace_back(item);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    items = std::move(parsed);
    return true;
}

// Checks tabelas, then ignorar-tabelas, then ignorar-colunas, and reports only the first pattern
// without a match. With all three lists empty nothing is looked up and the result is empty.
std::string unmatchedChoice(const compare::Choices& choices, const std::vector<std::string>& tables,
                            const std::vector<std::pair<std::string, std::string>>& columns,
                            const std::set<std::string>& fromOptionFiles) {
    const auto label = [&](const std::string& name) {
        return fromOptionFiles.count(name) != 0 ? "[conferencia] " + name : "--" + name;
    };
    const auto anyTable = [&](const std::string& pattern) {
        for (const auto& table : tables) {
            if (compare::matchesPattern(pattern, table)) return true;
        }
        return false;
    };
    const std::pair<const char*, const std::vector<std::string>*> lists[] = {{"tabelas", &choices.tabelas},
                                                                             {"ignorar-tabelas", &choices.ignorarTabelas}};
    for (const auto& [option, patterns] : lists) {
        for (const auto& pattern : *patterns) {
            if (!anyTable(pattern)) {
                return label(option) + " " + quoted(pattern) + ": nenhuma tabela da origem nem do destino tem esse nome";
            }
        }
    }
    for (const auto& item : choices.ignorarColunas) {
        // A Choices holding just this item makes ignoresColumn answer for it alone. Asking the
        // full choices would let a column matched by another item hide this one's typo. Going
        // through ignoresColumn also keeps the check on the same matching rule as that method.
        compare::Choices one;
        one.ignorarColunas = {item};
        const bool found = std::any_of(columns.begin(), columns.end(), [&](const auto& column) {
            return one.ignoresColumn(column.first, column.second);
        });
        if (!found) {
            return label("ignorar-colunas") + " " + quoted(item) + ": nenhuma coluna da origem nem do destino tem esse nome";
        }
    }
    return {};
}

const std::string& usageText() {
    // Built on the first call and kept, so the returned reference stays valid for later callers.
    // The options, defaults and forms described here are plain text, not derived from the tables
    // above, so a change to the parsing has to be repeated here.
    static const std::string text =
        "Uso: conferencia --origem [USUARIO@]HOST[:PORTA]/BANCO\n"
        "                 --destino [USUARIO@]HOST[:PORTA]/BANCO [--saida PASTA] [--alterados]\n"
        "                 [--tabelas LISTA] [--ignorar-tabelas LISTA] [--ignorar-colunas LISTA]\n"
        "                 [--binarios] [--explicar] [--comprimir]\n"
        "     conferencia --help | --version\n"
        "     conferencia               (sem opções: abre a janela)\n"
        "\n"
        "Compara os dois bancos como o botão \"Registro Faltandos\" da janela e grava\n"
        "na PASTA (padrão: a pasta atual) os dois arquivos, ou nenhum se falhar:\n"
        "  ExecutarDestino.sql  linhas da origem que faltam no destino (rodar no destino)\n"
        "  ExecutarOrigem.sql   linhas do destino que faltam na origem (rodar na origem)\n"
        "Com --alterados, também os registros que os dois lados têm com valores\n"
        "diferentes, como UPDATE (rodar um dos dois, ou nenhum, depois de revisar):\n"
        "  AlteradosDestino.sql dá ao destino os valores da origem (rodar no destino)\n"
        "  AlteradosOrigem.sql  dá à origem os valores do destino (rodar na origem)\n"
        "\n"
        "Escolhas (LISTA: nomes separados por vírgula; * e ? valem como no shell):\n"
        "  --tabelas LISTA          só estas tabelas (sql_sync nunca)\n"
        "  --ignorar-tabelas LISTA  todas menos estas\n"
        "  --ignorar-colunas LISTA  tabela.coluna ou *.coluna: com --alterados, colunas\n"
        "                           nem comparadas nem gravadas (uma linha faltando vai\n"
        "                           inteira)\n"
        "  --binarios               BINARY, VARBINARY, BLOB, BIT e geometria como 0x...,\n"
        "                           enum('Y','N') como texto, em vez de parar com erro\n"
        "  --explicar               na saída de erros, como cada tabela foi lida em cada\n"
        "                           arquivo e por quê, as faixas de cada nível das\n"
        "                           figuras, as idas e voltas, comandos e bytes de cada\n"
        "                           servidor e os segundos (para pessoas, não um formato\n"
        "                           estável)\n"
        "  --comprimir              compressão do protocolo nas duas conexões: numa\n"
        "                           linha lenta, cerca de metade dos bytes; na mesma\n"
        "                           máquina, ou onde a linha é mais rápida que a\n"
        "                           compressão, custa mais do que poupa\n"
        "Um nome ou padrão que não corresponde a nada na origem nem no destino é uso\n"
        "incorreto. As mesmas escolhas valem no grupo [conferencia] dos arquivos de\n"
        "opções (tabelas=, ignorar-tabelas=, ignorar-colunas=, binarios, explicar,\n"
        "comprimir); a linha de comando vale mais. Exemplo, a conferência de toda\n"
        "noite de uma loja (~/.my.cnf):\n"
        "  [conferencia]\n"
        "  ignorar-tabelas = sessoes,carrinho_*,cache_*,log_*\n"
        "  ignorar-colunas = *.data_alteracao,produtos.visitas\n"
        "  binarios\n"
        "\n"
        "HOST é um nome, um endereço IPv4 ou [IPv6]; PORTA, se omitida, é 3306; USUARIO,\n"
        "se omitido, é o usuário que roda o programa.\n"
        "Senha: a variável CONFERENCIA_SENHA_ORIGEM ou CONFERENCIA_SENHA_DESTINO, se\n"
        "existir (mesmo vazia); senão a dos arquivos de opções ([client], [conferencia]);\n"
        "se o servidor recusar e a entrada for um terminal, é pedida uma vez no terminal.\n"
        "\n"
        "Saída: uma linha por tabela comparada e os totais, separados por tabulação:\n"
        "  tabela<TAB>NOME<TAB>destino=N<TAB>origem=M\n"
        "  total<TAB>destino=N<TAB>origem=M\n"
        "N e M são as linhas gravadas em ExecutarDestino.sql e ExecutarOrigem.sql.\n"
        "Com --alterados, cada linha ganha alterados=K (os UPDATE de AlteradosDestino.sql),\n"
        "e antes do total vem uma linha por coisa deixada de fora, com o motivo:\n"
        "  fora<TAB>NOME<TAB>MOTIVO   (sem chave; coluna C só na origem ou no destino;\n"
        "                             coluna C gerada na origem ou no destino;\n"
        "                             coluna C ignorada; chave repetida na origem ou\n"
        "                             no destino)\n"
        "\n"
        "Retorno: 0 os dois arquivos gravados; 1 a conferência falhou; 2 uso incorreto.\n";
    return text;
}

} // namespace cli
