#pragma once

#include <sqlite3.h>

#include <string>

namespace rx::config {

// One prepared statement whose values are bound to its ? placeholders,
// finalized when it goes away. Failures are logged with SQLite's message.
class SqlStatement {
public:
    enum class Step { Row, Done, Failed };

    // A null connection or a statement SQLite rejects leaves it unprepared:
    // Bind then fails.
    SqlStatement(sqlite3* db, const char* sql);
    ~SqlStatement();
    SqlStatement(const SqlStatement&) = delete;
    SqlStatement& operator=(const SqlStatement&) = delete;

    // Binds the values to the placeholders in order; false when the
    // statement is not prepared or a value cannot be bound.
    template <class... Values>
    bool Bind(const Values&... values) {
        [[maybe_unused]] int index = 0;
        return statement_ != nullptr && (BindValue(++index, values) && ...);
    }
    Step Next();
    // Column values of the current row; NULL reads as "" and 0.
    std::string Text(int column) const;
    int Int(int column) const;

private:
    bool BindValue(int index, const std::string& value);
    bool BindValue(int index, int value);
    bool Checked(int result, int expected);

    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
};

// Prepares, binds and runs a statement that returns no rows: 0, or -1.
template <class... Values>
int ExecuteSql(sqlite3* db, const char* sql, const Values&... values) {
    SqlStatement statement(db, sql);
    return statement.Bind(values...) && statement.Next() == SqlStatement::Step::Done ? 0 : -1;
}

}  // namespace rx::config
