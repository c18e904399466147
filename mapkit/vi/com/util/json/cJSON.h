// The map kit's JSON item tree, reader and writer. Texts are bytes of the
// kit's multibyte code page: a byte from 0x80 up leads a two-byte character.
#pragma once

namespace _zenmo_vi {

enum {
  cJSON_False = 0,
  cJSON_True = 1,
  cJSON_NULL = 2,
  cJSON_Number = 3,
  cJSON_String = 4,
  cJSON_Array = 5,
  cJSON_Object = 6,
};

// Nesting deeper than this fails a parse instead of exhausting the stack.
constexpr int cJSON_MaxDepth = 512;

// Values (items of every kind, the root included) one parse may make unless
// its caller passes another bound. The tree costs about 64 bytes a value and
// what a reader builds from it several hundred more, so a text of tiny values
// ("[{},{},...]", a list of 0) would otherwise cost hundreds of times its
// size; half a million values keeps a parse and any reader of its tree well
// within half a gigabyte while every answer and file the kit reads has far
// fewer.
constexpr int cJSON_MaxValues = 500000;

struct cJSON_Pool;

struct cJSON {
  double valuedouble;
  cJSON* next;
  cJSON* prev;
  cJSON* child;
  int type;
  char* valuestring;
  int valueint;
  char* string;
  cJSON_Pool* pool;
};

// Root item, or null on any failure, a text of more than maxValues values
// included. usePool 1 places the whole tree in one pool of 16 KB blocks that
// cJSON_Delete frees at once.
cJSON* cJSON_Parse(const char* value, int usePool, int maxValues = cJSON_MaxValues);
void cJSON_Delete(cJSON* item);

int cJSON_GetArraySize(const cJSON* array);
cJSON* cJSON_GetArrayItem(const cJSON* array, int index);
// First member whose name matches ignoring ASCII letter case.
cJSON* cJSON_GetObjectItem(const cJSON* object, const char* name);

void cJSON_AddItemToArray(cJSON* array, cJSON* item);
void cJSON_AddItemToObject(cJSON* object, const char* name, cJSON* item);

cJSON* cJSON_CreateNull();
cJSON* cJSON_CreateTrue();
cJSON* cJSON_CreateFalse();
cJSON* cJSON_CreateNumber(double num);
cJSON* cJSON_CreateString(const char* string);
cJSON* cJSON_CreateArray();
cJSON* cJSON_CreateObject();
cJSON* cJSON_CreateIntArray(const int* numbers, int count);
cJSON* cJSON_CreateFloatArray(const float* numbers, int count);
cJSON* cJSON_CreateDoubleArray(const double* numbers, int count);
cJSON* cJSON_CreateStringArray(const char* const* strings, int count);

// New texts from CVMem (the caller frees them with CVMem::Deallocate), or null
// when memory runs out. cJSON_Print lays a top-level object out one member per
// line.
char* cJSON_Print(const cJSON* item);
char* cJSON_PrintUnformatted(const cJSON* item);

}  // namespace _zenmo_vi
