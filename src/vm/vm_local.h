// Private to the VM: the field-word array behind the entity records, the
// server hooks as the entity store calls them, and number conversions.
#pragma once

#include "vm/vm.h"

extern int32_t* pr_edict_words;   // (pr_max_edicts + 1) * pr_field_words words; the last record is slack
extern uint32_t pr_edict_bytes;   // pr_max_edicts * pr_edict_size: entity references lie below it

void ED_HookUnlink(Edict* e);
void ED_HookStaticEntity(Edict* e, const char* model, int alpha);
double ED_HookTime();
int ED_HookSkill();
