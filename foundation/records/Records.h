// All record classes, the record base and the text utilities.
#pragma once

#include "foundation/records/BFunc.h"
#include "foundation/records/BPItem.h"
#include "foundation/records/DefinitionRecords.h"
#include "foundation/records/FormRecords.h"
#include "foundation/records/InstanceRecords.h"
#include "foundation/records/Node.h"
#include "foundation/records/OrganisationRecords.h"
