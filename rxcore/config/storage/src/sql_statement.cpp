/*
 * Carries one SQLite statement from preparing to finalizing. The constructor prepares it, Bind
 * fills the placeholders through BindValue, Next steps it, and Text and Int read the row Next has
 * reached, so they need a Step::Row first.
 */
#include "sql_statement.h"

#include <cstdio>

#include "logging/logger_helper.h"

namespace rx::config {

SqlStatement::SqlStatement(sqlite3* db, const char* sql) : db_(db) {
    if (db_ == nullptr || sqlite3_prepare_v2(db_, sql, -1, &statement_, nullptr) != SQLITE_OK) {
        std::puts("sqlite prepare failed.");
        RTK_LOGE("sqlite prepare failed: %s", db_ == nullptr ? "no database" : sqlite3_errmsg(db_));
        // Finalizing a null statement does nothing, so this also covers a missing connection.
        sqlite3_finalize(statement_);
        statement_ = nullptr;
    }
}

SqlStatement::~SqlStatement() { sqlite3_finalize(statement_); }

bool SqlStatement::BindValue(int index, const std::string& value) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the value may go away before the statement
    // is stepped.
    return Checked(
        sqlite3_bind_text(statement_, index, value.c_str(), static_cast<int>(value.size()), SQLITE_TRANSIENT),
        SQLITE_OK);
}

bool SqlStatement::BindValue(int index, int value) {
    return Checked(sqlite3_bind_int(statement_, index, value), SQLITE_OK);
}

SqlStatement::Step SqlStatement::Next() {
    if (statement_ == nullptr) {
        return Step::Failed;
    }
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) {
        return Step::Row;
    }
    return Checked(result, SQLITE_DONE) ? Step::Done : Step::Failed;
}

std::string SqlStatement::Text(int column) const {
    const unsigned char* text = sqlite3_column_text(statement_, column);
    // The byte count, not the terminator, sets the length, so text with zero bytes inside is kept
    // whole.
    return text == nullptr ? std::string()
                           : std::string(reinterpret_cast<const char*>(text),
                                         static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
}

int SqlStatement::Int(int column) const { return sqlite3_column_int(statement_, column); }

bool SqlStatement::Checked(int result, int expected) {
    if (result != expected) {
        RTK_LOGE("sqlite statement failed (%d): %s", result, sqlite3_errmsg(db_));
        return false;
    }
    return true;
}

}  // namespace rx::config
