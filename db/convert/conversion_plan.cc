// The conversion plans the pool keeps for its open databases, and the
// working out of a plan from a layout entry. A plan is made each time the
// pool has opened a database and taken its field references, and forgotten
// when it closes it; the layout tables belong to the caller, so the plans are
// kept here, by the address of their entry.
#include "db/convert/conversion_plan.h"

#include <algorithm>
#include <vector>

#include "db/convert/convert.h"

namespace convert {
namespace {

// One plan per database the pool holds open (TWOFOLD: one).
std::vector<ConversionPlan> kept_plans;

std::vector<ConversionPlan>::iterator plan_of(const db_layout* db) {
  return std::find_if(kept_plans.begin(), kept_plans.end(),
                      [db](const ConversionPlan& plan) { return plan.layout == db; });
}

}  // namespace

const ConversionPlan* kept_plan(const db_layout& db) {
  if (db.file_open_flag != 'y') return nullptr;
  for (const ConversionPlan& plan : kept_plans) {
    if (plan.layout != &db) continue;
    return plan.db_ref == db.db_ref && plan.num_flds == db.num_flds ? &plan : nullptr;
  }
  return nullptr;
}

ConversionPlan make_plan(const db_layout& db) {
  ConversionPlan plan;
  plan.layout = &db;
  plan.db_ref = db.db_ref;
  plan.num_flds = db.num_flds;
  const int num_flds = std::clamp<int>(db.num_flds, 0, kMaxFields);
  int struct_pos = 0;
  for (int i = 0; i < num_flds; ++i) {
    const char code = db.fld_db_type[i];
    const int db_len = db.db_len[i];
    const MemberPlace place = member_place(struct_pos, code, db_len);
    struct_pos = place.position + place.size;
    const int type = field_type_index(code);
    if (type < 0) continue;
    plan.fields[static_cast<std::size_t>(plan.count++)] = {
        db.fld_ref[i],
        place.position,
        static_cast<std::int16_t>(i),
        db.db_len[i],
        static_cast<std::int16_t>(stored_width(code, db_len)),
        db.dec_pos[i],
        static_cast<std::uint8_t>(type),
        fits_store_buffers(type, db_len),
        fits_load_buffers(type, db_len),
    };
  }
  return plan;
}

}  // namespace convert

void plan_conversions(const db_layout* d, int db_num) {
  const db_layout* db = &d[db_num];
  auto kept = convert::plan_of(db);
  if (kept == convert::kept_plans.end()) {
    convert::kept_plans.push_back(convert::make_plan(*db));
  } else {
    *kept = convert::make_plan(*db);
  }
}

void forget_conversions(const db_layout* d, int db_num) {
  auto kept = convert::plan_of(&d[db_num]);
  if (kept != convert::kept_plans.end()) convert::kept_plans.erase(kept);
}
