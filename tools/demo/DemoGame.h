// The demo game's compiled code: the events, scripts and creation codes that the demo
// archive (tools/demo/demo.json) names in its code table. The runner links it.
#pragma once

struct CompiledGameDescriptor;

const CompiledGameDescriptor* DemoGame_Descriptor();
