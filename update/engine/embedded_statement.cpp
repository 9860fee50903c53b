#include "update/engine/embedded_statement.h"

#include "update/engine/database.h"
#include "update/engine/text.h"

namespace halvor::update {

namespace sql_text {

bool isNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '#' || c == '@' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

size_t skipSpace(const std::string& m, size_t pos) {
  while (pos < m.size() && static_cast<unsigned char>(m[pos]) <= 32) ++pos;
  return pos;
}

// Matches `word` (letter case ignored) at pos; returns the position after it and its
// following blanks, or npos.
size_t keyword(const std::string& m, size_t pos, std::string_view word) {
  if (pos + word.size() > m.size()) return std::string::npos;
  if (!equalsNoCase(std::string_view(m).substr(pos, word.size()), word)) return std::string::npos;
  size_t end = pos + word.size();
  if (end < m.size() && isNameChar(m[end])) return std::string::npos;
  return skipSpace(m, end);
}

// Reads a name: [name], "name" or a run of name characters, with an optional owner
// ("dbo.") dropped. Returns the position after it and its following blanks.
size_t readName(const std::string& sql, size_t pos, std::string& name) {
  name.clear();
  for (;;) {
    if (pos >= sql.size()) return std::string::npos;
    std::string part;
    if (sql[pos] == '[' || sql[pos] == '"') {
      char close = sql[pos] == '[' ? ']' : '"';
      size_t end = sql.find(close, pos + 1);
      if (end == std::string::npos) return std::string::npos;
      part = sql.substr(pos + 1, end - pos - 1);
      pos = end + 1;
    } else {
      size_t end = pos;
      while (end < sql.size() && isNameChar(sql[end])) ++end;
      if (end == pos) return std::string::npos;
      part = sql.substr(pos, end - pos);
      pos = end;
    }
    name = part;
    if (pos < sql.size() && sql[pos] == '.') {
      ++pos;  // an owner or schema in front: keep only the last part
      continue;
    }
    return skipSpace(sql, pos);
  }
}

// Finds `word` (letter case ignored) standing on its own in the masked text from `from`.
size_t findWord(const std::string& m, std::string_view word, size_t from) {
  for (size_t at = from; at + word.size() <= m.size(); ++at) {
    if (at > 0 && isNameChar(m[at - 1])) continue;
    if (keyword(m, at, word) != std::string::npos) return at;
  }
  return std::string::npos;
}

// Matches `text` (letter case ignored) at pos after optional blanks; the end or npos.
size_t expect(const std::string& m, size_t pos, std::string_view text) {
  pos = skipSpace(m, pos);
  if (pos + text.size() > m.size() || !equalsNoCase(std::string_view(m).substr(pos, text.size()), text))
    return std::string::npos;
  return pos + text.size();
}

}  // namespace sql_text

namespace {

using namespace sql_text;
using Form = EmbeddedStatement::Form;
constexpr size_t npos = std::string::npos;

// IF [NOT] EXISTS (query) statement; q is after IF.
EmbeddedStatement ifExists(const std::string& sql, const std::string& m, size_t q) {
  EmbeddedStatement s;
  s.form = Form::IfExists;
  if (size_t r = keyword(m, q, "NOT"); r != npos) {
    s.negated = true;
    q = r;
  }
  size_t r = keyword(m, q, "EXISTS");
  if (r == npos || r >= m.size() || m[r] != '(')
    throw DbError("IF is understood only as IF [NOT] EXISTS (query) statement");
  int depth = 0;
  size_t close = r;
  for (; close < m.size(); ++close) {
    if (m[close] == '(') ++depth;
    if (m[close] == ')' && --depth == 0) break;
  }
  if (close >= m.size()) throw DbError("IF EXISTS without its closing parenthesis");
  s.condition = sql.substr(r + 1, close - r - 1);
  s.body = sql.substr(close + 1);
  return s;
}

// ALTER TABLE t ADD col type [CONSTRAINT name DEFAULT value [WITH VALUES]], from the
// column's name on (`add` is after ADD).
EmbeddedStatement alterTableAdd(const std::string& sql, std::string table, size_t add) {
  EmbeddedStatement s;
  s.form = Form::AlterTableAdd;
  s.name = std::move(table);
  size_t afterColumn = readName(sql, add, s.column);
  if (afterColumn == npos) throw DbError("ALTER TABLE ADD without a column name");
  s.definition = sql.substr(afterColumn);
  std::string defMask = maskLiterals(s.definition);
  {
    // A trailing WITH VALUES (and blanks or semicolons after it).
    size_t end = defMask.size();
    while (end > 0 && (static_cast<unsigned char>(defMask[end - 1]) <= 32 || defMask[end - 1] == ';')) --end;
    size_t values = end >= 6 ? end - 6 : npos;
    if (values != npos && keyword(defMask.substr(0, end), values, "VALUES") != npos) {
      size_t with = values;
      while (with > 0 && static_cast<unsigned char>(defMask[with - 1]) <= 32) --with;
      if (with >= 4 && with < values && keyword(defMask, with - 4, "WITH") != npos &&
          (with == 4 || !isNameChar(defMask[with - 5]))) {
        s.withValues = true;
        s.definition.resize(with - 4);
        defMask.resize(s.definition.size());
      }
    }
  }
  size_t typeStart = skipSpace(defMask, 0);
  if (typeStart >= defMask.size() || keyword(defMask, typeStart, "CONSTRAINT") != npos ||
      keyword(defMask, typeStart, "DEFAULT") != npos)
    throw DbError("Column '" + s.column + "' of table '" + s.name + "' has no data type");
  if (size_t def = findWord(defMask, "DEFAULT"); def != npos) {
    size_t at = def;
    if (size_t c = findWord(defMask, "CONSTRAINT"); c != npos && c < def) at = c;
    s.defaultAt = at;
    s.defaultExpression = s.definition.substr(def + 7);
  }
  return s;
}

// [EXEC[UTE]] Sp_REFRESHVIEW ...; q is after the procedure's name.
EmbeddedStatement refreshView(const std::string& sql, size_t q) {
  EmbeddedStatement s;
  s.form = Form::RefreshView;
  if (q < sql.size() && sql[q] == ':') {
    s.byParameter = true;
    readName(sql, q + 1, s.marker);
  } else if (q < sql.size() && sql[q] == '\'') {
    size_t end = sql.find('\'', q + 1);
    s.name = sql.substr(q + 1, end == npos ? npos : end - q - 1);
  } else if (readName(sql, q, s.name) == npos) {
    throw DbError("Sp_REFRESHVIEW without a view name");
  }
  return s;
}

// PROC or PROCEDURE at q; the position after it or npos.
size_t procedureWord(const std::string& m, size_t q) {
  size_t r = keyword(m, q, "PROCEDURE");
  return r != npos ? r : keyword(m, q, "PROC");
}

}  // namespace

EmbeddedStatement recogniseStatement(const std::string& sql) {
  const std::string m = maskLiterals(sql);
  const size_t p = skipSpace(m, 0);
  EmbeddedStatement s;
  if (size_t q = keyword(m, p, "IF"); q != npos) return ifExists(sql, m, q);

  if (size_t q = keyword(m, p, "ALTER"); q != npos) {
    if (size_t r = keyword(m, q, "VIEW"); r != npos) {
      s.form = Form::AlterView;
      size_t after = readName(sql, r, s.name);
      if (after == npos) throw DbError("ALTER VIEW without a view name");
      s.rest = sql.substr(after);
      return s;
    }
    if (size_t r = keyword(m, q, "TABLE"); r != npos) {
      std::string table;
      size_t afterTable = readName(sql, r, table);
      size_t add = afterTable == npos ? npos : keyword(m, afterTable, "ADD");
      // ADD COLUMN and ADD CONSTRAINT are SQLite's (or nobody's) to judge.
      if (add != npos && keyword(m, add, "COLUMN") == npos && keyword(m, add, "CONSTRAINT") == npos)
        return alterTableAdd(sql, std::move(table), add);
    }
    return s;
  }

  if (size_t q = keyword(m, p, "CREATE"); q != npos) {
    if (size_t v = keyword(m, q, "VIEW"); v != npos) {
      // "CREATE VIEW IF NOT EXISTS" is SQLite's own.
      if (readName(sql, v, s.name) != npos && !equalsNoCase(s.name, "IF")) {
        s.form = Form::CreateView;
        return s;
      }
      s.name.clear();
      return s;
    }
    if (size_t r = procedureWord(m, q); r != npos) {
      s.form = Form::CreateProcedure;
      if (readName(sql, r, s.name) == npos) throw DbError("CREATE PROCEDURE without a name");
    }
    return s;
  }

  if (size_t q = keyword(m, p, "DROP"); q != npos) {
    if (size_t r = procedureWord(m, q); r != npos) {
      s.form = Form::DropProcedure;
      if (readName(sql, r, s.name) == npos) throw DbError("DROP PROCEDURE without a name");
    }
    return s;
  }

  size_t call = p;
  if (size_t r = keyword(m, p, "EXECUTE"); r != npos) call = r;
  else if (size_t r2 = keyword(m, p, "EXEC"); r2 != npos) call = r2;
  if (size_t q = keyword(m, call, "SP_REFRESHVIEW"); q != npos) return refreshView(sql, q);
  return s;
}

}  // namespace halvor::update
