// The key that a live user's item gives in the work file.
#pragma once

#include <span>
#include <string_view>

#include "app/items.h"
#include "app/password_key.h"
#include "app/records.h"

// Writes the key of `user`'s `item` into `key` (the key record's text, of
// item.width characters and a zero byte): the item's field copied and cut to
// that width, with `fold` folded first, in password mode hashed by `keyer`
// (needed then only). A folded password is wiped once hashed. False only
// when a password could not be hashed.
bool make_item_key(const Item& item, const USERS& user, std::string_view area_code, bool fold,
                   const PasswordKeyer* keyer, std::span<char> key);
