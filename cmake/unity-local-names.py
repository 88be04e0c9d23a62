#!/usr/bin/env python3
"""Packs sources that cannot share a unity batch with just any file into batches of their own.

Usage: unity-local-names.py LISTING SIZE [INCLUDE-ROOT...]

Reads LISTING (one source path a line) and prints one line a source, "<batch number> <path>",
with at most SIZE sources a batch, such that no file-local name of one source of a batch (a name
declared in an unnamed namespace, a `static` function or variable, a type, alias or constant
defined at namespace scope) is declared at namespace scope by another source of the batch or by
a project header that one includes (found beside it or below an INCLUDE-ROOT). In a batch such a
name would be a redefinition, or would join the other file's name lookup. A source that defines
a macro or has a file-scope `using namespace` of something other than the few every file uses gets
a batch of its own, since both reach every file after it.

The scan is textual and errs on the side of seeing more names than there are, which costs only a
batch more.
"""
import os
import re
import sys

HARMLESS_USING = {"ostrel", "ostrel::test", "Qt::StringLiterals", "std::chrono_literals",
                  "std::literals", "std::string_literals", "Qt::Literals::StringLiterals",
                  "std::literals::chrono_literals", "testing", "::testing"}
TYPE_KEYWORDS = {"struct", "class", "enum", "union", "concept", "typedef"}
SKIP = {"const", "constexpr", "inline", "static", "volatile", "mutable", "extern", "thread_local",
        "template", "typename", "return", "operator", "noexcept", "override", "final", "auto",
        "void", "int", "bool", "char", "double", "float", "long", "short", "unsigned", "signed",
        "explicit", "friend", "virtual", "consteval", "constinit", "decltype", "sizeof", "alignas",
        "requires", "public", "private", "protected", "default", "delete", "this", "new", "true",
        "false", "nullptr", "if", "else", "for", "while", "do", "switch", "case", "break",
        "continue", "try", "catch", "throw", "co_await", "co_return", "co_yield", "namespace",
        "using", "struct", "class", "enum", "union"}
# An invocation of an all-capitals name is a macro's (TEST_F, Q_DECLARE_METATYPE), not a declaration.
MACRO = re.compile(r"^[A-Z][A-Z0-9_]*$|^QStringLiteral$|^QByteArrayLiteral$")
NAME = re.compile(r"[A-Za-z_]")
TOKEN = re.compile(r"\d[\w.']*|[A-Za-z_][A-Za-z_0-9]*|::|->|[{}()\[\];=<>,:~*&]|\S")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def strip(text):
    """Removes comments, string and character literals (raw strings too) and preprocessor lines;
    returns the code and the names of the macros the text defines."""
    out = []
    macros = set()
    i, n = 0, len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if at_line_start and c == "#":
            end = i
            while True:
                end = text.find("\n", end)
                if end < 0:
                    end = n
                    break
                if text[end - 1] == "\\":
                    end += 1
                    continue
                break
            m = re.match(r"#\s*define\s+([A-Za-z_][A-Za-z_0-9]*)", text[i:end])
            if m:
                macros.add(m.group(1))
            out.append("\n")
            i = end
            continue
        if c == "\n":
            at_line_start = True
            out.append(c)
            i += 1
            continue
        if c in " \t\r":
            out.append(c)
            i += 1
            continue
        at_line_start = False
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
            continue
        if text.startswith("/*", i):
            j = text.find("*/", i + 2)
            i = n if j < 0 else j + 2
            out.append(" ")
            continue
        m = re.match(r'(?:u8|u|U|L)?R"([^(\s]*)\(', text[i:i + 40])
        if m:
            close = ")" + m.group(1) + '"'
            j = text.find(close, i + m.end())
            i = n if j < 0 else j + len(close)
            out.append('""')
            continue
        if c == '"' or (c == "'" and not (i > 0 and text[i - 1].isalnum())):
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            i = j + 1
            while i < n and (text[i].isalnum() or text[i] == "_"):  # a literal's suffix
                i += 1
            out.append('""')
            continue
        out.append(c)
        i += 1
    return "".join(out), macros


def drop_template_heads(stmt):
    out = []
    k = 0
    while k < len(stmt):
        if stmt[k] == "template" and k + 1 < len(stmt) and stmt[k + 1] == "<":
            depth = 0
            k += 1
            while k < len(stmt):
                if stmt[k] == "<":
                    depth += 1
                elif stmt[k] == ">":
                    depth -= 1
                    if depth == 0:
                        break
                k += 1
            k += 1
            continue
        out.append(stmt[k])
        k += 1
    return out


def declared(stmt):
    """The names a declaration at namespace scope introduces, and whether it has internal
    linkage regardless of where it stands (a type, alias or constant)."""
    found = set()
    depth = 0
    angle = 0
    type_head = stmt[-1] == "{" and any(t in ("struct", "class", "union", "enum") for t in stmt)
    initializer = initializer_seen = function = False
    for k, tok in enumerate(stmt):
        before = stmt[k - 1] if k > 0 else ""
        qualified = k > 1 and stmt[k - 2] in ("::", ".", "->")
        # An initializer runs to the next declarator (`int a = 1, b = 2;`).
        if initializer:
            if tok == "(":
                depth += 1
            elif tok == ")":
                depth -= 1
            elif tok == "," and depth == 0:
                initializer = False
            continue
        if tok == "=" and depth == 0 and angle == 0 and (found or (NAME.match(before) and before not in SKIP)):
            if NAME.match(before) and before not in SKIP and not qualified and not type_head:
                found.add(before)
            initializer = initializer_seen = True
            continue
        # Template arguments name no declaration; `<` counts as one only after a name.
        if tok == "<" and depth == 0 and NAME.match(before):
            angle += 1
            continue
        if tok == ">" and angle:
            angle -= 1
            continue
        if angle:
            continue
        if tok == "(":
            if depth == 0 and NAME.match(before) and before not in SKIP and not qualified \
                    and not type_head and not MACRO.match(before):
                found.add(before)
                function = function or not initializer_seen
            depth += 1
        elif tok == ")":
            depth -= 1
        elif depth == 0:
            if tok in TYPE_KEYWORDS:
                for j in range(k + 1, min(k + 3, len(stmt))):
                    if NAME.match(stmt[j]) and stmt[j] not in SKIP:
                        if stmt[j + 1:j + 2] != ["::"]:  # `struct std::hash<…>` names no new type
                            found.add(stmt[j])
                        break
            elif not type_head and tok in ("=", "{", "[", ";", ",") and NAME.match(before) \
                    and before not in SKIP and not qualified and not MACRO.match(before):
                found.add(before)
    # A type defined here (a forward declaration defines nothing), an alias or a constant has
    # internal linkage or is defined once a translation unit, wherever it stands.
    typed = any(t in ("struct", "class", "union", "enum") for t in stmt)
    if typed and stmt[-1] == ";" and "=" not in stmt and len(found) <= 1 and "(" not in stmt:
        return set(), False  # `class QLabel;`
    internal = (typed and stmt[-1] == "{") or "typedef" in stmt or (
        any(t in ("const", "constexpr", "constinit") for t in stmt) and ("=" in stmt or stmt[-1] == "{")
        and not function)
    return found, internal


_scans = {}


def scan(path):
    """Returns (local, declared, alone): the file-local names (each mapped to what it aliases,
    or None), every name declared at namespace scope, and whether the file must be alone."""
    if path in _scans:
        return _scans[path]
    with open(path, encoding="utf-8", errors="replace") as f:
        code, macros = strip(f.read())
    tokens = TOKEN.findall(code)
    header = not path.endswith(".cpp")
    local = {}
    everywhere = set(macros)
    alone = bool(macros) and not header
    # The kind of each open brace: "ns" (a named namespace), "anon", "enum" (an unscoped enum's
    # body, whose enumerators belong to the scope around it), or "other".
    stack = []
    statement = []
    parens = 0

    def namespace_scope(kinds):
        return all(k in ("ns", "anon") for k in kinds)

    def take(stmt):
        nonlocal alone
        if not namespace_scope(stack):
            return
        stmt = drop_template_heads(stmt)
        if stmt[-1] == ";" and stmt[:2] == ["using", "namespace"]:
            if "".join(stmt[2:-1]) not in HARMLESS_USING:
                alone = True
            return
        # A namespace alias, an alias or a using-declaration may be repeated as long as it names
        # the same thing each time.
        if stmt[-1] == ";" and stmt[:1] in (["namespace"], ["using"]):
            if len(stmt) > 3 and stmt[2] == "=":
                everywhere.add(stmt[1])
                if local.get(stmt[1], "") is not None:
                    local[stmt[1]] = "".join(stmt[3:])
            return
        names, internal = declared(stmt)
        everywhere.update(names)
        if header:
            # What a header defines is defined once a batch whichever files include it; another
            # header defining the same name is a redefinition. A function counts with its
            # parameters, since another header may well define an overload.
            if internal:
                for name in names:
                    local.setdefault(name, path)
            elif stmt[-1] == "{" and len(names) == 1 and "(" in stmt:
                name = next(iter(names))
                at = stmt.index("(")
                if stmt[at - 1] == name:
                    local.setdefault(name + "(" + " ".join(stmt[at + 1:stmt.index(")") if ")" in stmt else -1]) + ")", path)
        elif "anon" in stack or "static" in stmt or internal:
            for name in names:
                local[name] = None

    for tok in tokens:
        if tok == "(":
            parens += 1
        elif tok == ")":
            parens -= 1
        if parens > 0 or tok == ")":
            statement.append(tok)
            continue
        if tok == "{":
            kind = "other"
            if statement and statement[-1] == "namespace":
                kind = "anon"
            elif "namespace" in statement:
                kind = "ns"
            elif statement[:1] == ["extern"] and len(statement) <= 2:
                kind = "ns"
            else:
                if "enum" in statement and "class" not in statement and "struct" not in statement:
                    kind = "enum"
                take(statement + ["{"])
            stack.append(kind)
            statement = []
        elif tok == "}":
            if stack:
                stack.pop()
            statement = []
        elif tok == ";" and not (stack and stack[-1] == "enum"):
            if statement:
                take(statement + [";"])
            statement = []
        else:
            # Unscoped enumerators belong to the scope around the enum.
            if stack and stack[-1] == "enum" and namespace_scope(stack[:-1]) \
                    and NAME.match(tok) and (not statement or statement[-1] == ","):
                everywhere.add(tok)
                if "anon" in stack:
                    local[tok] = None
            statement.append(tok)
    _scans[path] = (local, everywhere, alone)
    return _scans[path]


def included(path, roots, seen):
    """The names the project headers `path` includes (transitively) declare at namespace scope,
    and those they define (each mapped to the header that defines it)."""
    result = set()
    defined = {}
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    for include in INCLUDE.findall(text):
        for base in [os.path.dirname(path)] + roots:
            candidate = os.path.normpath(os.path.join(base, include))
            if os.path.isfile(candidate):
                break
        else:
            continue
        if candidate in seen:
            continue
        seen.add(candidate)
        local, everywhere, _ = scan(candidate)
        result |= everywhere
        for name, where in local.items():
            defined.setdefault(name, where)
        more, more_defined = included(candidate, roots, seen)
        result |= more
        for name, where in more_defined.items():
            defined.setdefault(name, where)
    return result, defined


def main():
    listing, size, roots = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    with open(listing, encoding="utf-8") as f:
        sources = [line.strip() for line in f if line.strip()]
    # A batch: its files' own file-local names (each mapped to what it aliases, or None), the
    # names their headers define (each mapped to the header), every name they and their headers
    # declare at namespace scope, and how many files it has; None for a file that must be alone.
    batches = []

    def clash(batch, local, defined, seen):
        taken, taken_defined, taken_seen, _ = batch
        for name, target in local.items():
            if name in taken:
                if target is None or taken[name] != target:
                    return True
            elif name in taken_seen or name in taken_defined:
                return True
        for name, where in defined.items():
            if name in taken_defined and taken_defined[name] != where:
                return True
        return any(name in seen and name not in local for name in taken)

    for path in sources:
        local, everywhere, alone = scan(path)
        seen, defined = included(path, roots, set())
        seen |= everywhere
        number = None
        if not alone:
            for index, batch in enumerate(batches):
                if batch is not None and batch[3] < size and not clash(batch, local, defined, seen):
                    batch[0].update(local)
                    batch[1].update(defined)
                    batch[2].update(seen)
                    batch[3] += 1
                    number = index
                    break
        if number is None:
            batches.append(None if alone else [dict(local), dict(defined), set(seen), 1])
            number = len(batches) - 1
        print(number, path)


if __name__ == "__main__":
    main()
