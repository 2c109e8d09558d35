// The tools the Director's model may call, in the order they are sent, and the one place that runs them.
// Every tool answers with text; a failure reads "Error: …" so that the model can correct itself, and no
// failure ends the run.
import { lookIds, transitionKinds } from "@/foundations";
import { noteAspects, noteGenres, notesRefused, notesSaved, parseNotes } from "./notes";
import { applyToolResult, fileId, finiteNumber, numberArg, textArg, type DirectorContext } from "./context";
import {
  captionsAnswer,
  deleteRangeOps,
  editTimeline,
  fitToDurationOps,
  getTranscript,
  keepSegmentsOps,
  lookOps,
  removePausesOps,
  searchFootage,
  setFormatOps,
  speedOps,
  transitionToolOps,
} from "./editTools";
import { addMotionTool, animateClipTool, changeMotionTool, positionUnits } from "./motionTools";
import { analyzeMusic, listShots, musicEditOps, musicStyles, punchOps, type MusicStyle } from "./musicTools";
import { findImages, imageCount, importImage, readWebpage, webSearch } from "./webTools";

type JsonSchema = Record<string, unknown>;

export type DirectorTool = {
  type: "function";
  function: {
    name: string;
    description: string;
    parameters: {
      type: "object";
      properties: Record<string, JsonSchema>;
      required: string[];
      additionalProperties: false;
    };
  };
};

const tool = (
  name: string,
  description: string,
  properties: Record<string, JsonSchema> = {},
  required: string[] = [],
): DirectorTool => ({
  type: "function",
  function: { name, description, parameters: { type: "object", properties, required, additionalProperties: false } },
});

const str = (description?: string, extra: JsonSchema = {}): JsonSchema => ({
  type: "string",
  ...(description ? { description } : {}),
  ...extra,
});
const num = (description?: string, extra: JsonSchema = {}): JsonSchema => ({
  type: "number",
  ...(description ? { description } : {}),
  ...extra,
});
const int = (description?: string): JsonSchema => ({ type: "integer", ...(description ? { description } : {}) });
const strings = (description?: string, extra: JsonSchema = {}): JsonSchema => ({
  type: "array",
  items: { type: "string" },
  ...(description ? { description } : {}),
  ...extra,
});

const editOpsReference = [
  "Edit operations for full manual control (prefer a higher-level tool when one fits)",
  "clip.add {trackId, clip: {id, assetId, startUs, durationUs, sourceInUs, muted?, fit?, look?, speed?, animIn?, animOut?, punches?, dipIn?, dipOut?}}",
  "clip.move {clipId, trackId?, startUs}",
  "clip.trim {clipId, edge: start|end, toUs}",
  "clip.split {clipId, atUs, newClipId?} (the right-hand part gets newClipId, or a new id when it is left out)",
  "clip.delete {clipIds, ripple}",
  "clip.update {clipId, patch: any clip field, e.g. transform {x, y, scale} = position as fractions of the frame from the centre (-3 to 3, 0.5 = half a frame, +y down) and size (0.05 to 4), fit, look, speed, gainDb, muted}",
  "track.add {track: {id, kind: video|audio, name}}",
  "track.update {trackId, patch: {name?, muted?, locked?, hidden?}}",
  "sequence.update {patch: {width?, height?, fps?, background?}}",
  "Times are integer microseconds on the timeline (1 s = 1000000)",
  'New ids: "c_" plus anything for clips, "t_" plus anything for tracks',
].join(" · ");

/** The 26 tools, in the order the request lists them. */
export const directorTools: readonly DirectorTool[] = [
  tool(
    "make_plan",
    'Call this first, and only once: the steps you will take, in plain words the user can read (for example "Find the part about pricing", "Remove the pauses"). A question that only needs an answer gets a one-step plan.',
    { steps: strings(undefined, { minItems: 1, maxItems: 8 }) },
    ["steps"],
  ),
  tool(
    "write_notes",
    "Write the Director's notes: your vision for the video. Write them before building a new video (a reel, launch video, ad, trailer…) and update them when the user changes direction. Fill them like a film director: logline, genre, audience, emotional arc, tone, look, rhythm, sound, structure (parts with seconds and purpose), length, aspect, and what the video must not do. Keep each field short.",
    {
      logline: str("One sentence, 3 to 240 characters.", { minLength: 3, maxLength: 240 }),
      genre: str(undefined, { enum: [...noteGenres] }),
      audience: str(undefined, { maxLength: 240 }),
      arc: str('The emotional journey, e.g. "curiosity → tension → release".', { maxLength: 240 }),
      tone: strings("At most 6 words of at most 30 characters.", {
        maxItems: 6,
        items: { type: "string", maxLength: 30 },
      }),
      references: str("Feels like…", { maxLength: 240 }),
      look: str(undefined, { maxLength: 240 }),
      rhythm: str(undefined, { maxLength: 240 }),
      sound: str(undefined, { maxLength: 240 }),
      structure: {
        type: "array",
        maxItems: 12,
        items: {
          type: "object",
          properties: {
            part: str(undefined, { maxLength: 60 }),
            seconds: num("More than 0, at most 600.", { exclusiveMinimum: 0, maximum: 600 }),
            purpose: str(undefined, { maxLength: 240 }),
          },
          required: ["part", "purpose"],
          additionalProperties: false,
        },
      },
      lengthSec: num("The video's length in seconds: more than 0, at most 3600.", {
        exclusiveMinimum: 0,
        maximum: 3600,
      }),
      aspect: str(undefined, { enum: [...noteAspects] }),
      mustNot: strings(undefined, { maxItems: 8, items: { type: "string", maxLength: 240 } }),
      overrides: strings("Decisions the user made that must be kept.", {
        maxItems: 20,
        items: { type: "string", maxLength: 240 },
      }),
    },
    ["logline", "genre"],
  ),
  tool(
    "analyze_music",
    "A song's tempo, sections (low/mid/high energy) and drop, from the beat analysis. Use it before a music edit to choose which part of the song to use.",
    { asset_id: str() },
    ["asset_id"],
  ),
  tool(
    "list_shots",
    "The best-looking shots of the footage (from the shot analysis: sharpness, exposure, colour, movement), best first. Each shot has an id like a_123#4 and its time in the file.",
    { asset_ids: strings("Only these files (default: all footage)."), limit: int() },
  ),
  tool(
    "make_music_edit",
    "Cut footage on the beats of a song: a cut on every beat or every few beats depending on how loud the music is, the best shots for the loudest moments, the footage muted under the song. Replaces what is on the lowest video track and the first audio track. For reels, montages, fan edits, trailers and launch montages.",
    {
      music_asset_id: str("The song (audio file, or a music video)."),
      footage_asset_ids: strings("Footage to use (default: all video and images)."),
      seconds: num("Target length (default 20)."),
      style: str("hype: fast cuts, drop early, punch-ins. chill: relaxed. cinematic: slow build into the drop.", {
        enum: ["hype", "chill", "cinematic"],
      }),
      start_sec: num("Where in the song to start (default: chosen by style)."),
    },
    ["music_asset_id"],
  ),
  tool(
    "set_look",
    "Give clips a colour look: punchy (contrast and rich colour, for hype edits), vivid, film (soft, warm, cinematic), warm, cool, mono (black and white), fade (soft vintage), or none. By default every video clip, so the whole video matches.",
    {
      look: str(undefined, { enum: [...lookIds, "none"] }),
      clip_ids: strings("Only these clips (default: all video clips)."),
    },
    ["look"],
  ),
  tool(
    "set_speed",
    "Slow or fast motion on one clip, 0.25–4 (0.5 = half speed, 2 = double). The clip keeps its place and length on the timeline and plays more (fast) or less (slow) of its file; the sound follows with its pitch kept.",
    {
      clip_id: str("The clip's id (c_…), or the file id of a graphic that has one clip."),
      speed: num(undefined, { minimum: 0.25, maximum: 4 }),
    },
    ["clip_id", "speed"],
  ),
  tool(
    "add_transition",
    "A transition at a cut: flash (white flash, punchy), dip-black / dip-white (fade through a colour, calm or cinematic), whip-left / whip-right (fast slide, energetic), zoom (zoom through), none (plain cut). clip_id is the clip BEFORE the cut; leave it out to style every cut of the main video track. Use sparingly: most cuts should be plain cuts.",
    { kind: str(undefined, { enum: [...transitionKinds] }), clip_id: str(), duration_ms: num() },
    ["kind"],
  ),
  tool(
    "punch_on_beats",
    "Zoom punches on the beats of the song on the timeline: a quick zoom-in that settles back, on every beat or every downbeat; good for hype edits. amount 0.04 subtle to 0.15 strong (default 0.08). loud_only: only where the song is loud.",
    {
      every: str(undefined, { enum: ["beat", "downbeat"] }),
      amount: num(),
      loud_only: { type: "boolean" },
      clip_ids: strings(),
    },
  ),
  tool(
    "add_motion",
    "Add a motion graphic (animated title, word flash, screenshot card, phone mockup, cursor click, logo end card…) on top of the video at at_sec. It animates by itself; you only fill its fields (see MOTION TEMPLATES). Picture fields take file ids (a_…) of images or videos from MEDIA.",
    {
      template: str(),
      fields: {
        type: "object",
        description: `The template's fields, e.g. {"text": "Meet Zuv", "emphasis": "Zuv", "background": "light"}. List fields (words, items, messages, images) take a list or one item per line. ${positionUnits}`,
      },
      at_sec: num("Where on the timeline it starts (default 0)."),
      seconds: num("How long it lasts (default: the template's)."),
    },
    ["template"],
  ),
  tool(
    "change_motion",
    "Change a motion graphic's fields (text, pictures, colours, font, length…): give its file id (a_…) or its clip id, and only the fields to change.",
    { id: str(), fields: { type: "object", description: `Only the fields to change. ${positionUnits}` } },
    ["id", "fields"],
  ),
  tool(
    "web_search",
    "Search the internet: facts about a product, a person, an event, a song or a trend, or ideas for a video. Returns a short answer with sources. Use it when the brief needs knowledge you don't have.",
    { query: str() },
    ["query"],
  ),
  tool(
    "read_webpage",
    "Read a public web page (for example the product's landing page in the brief): its title, description, headings, main text and image links. Use the text for titles and the image links with import_image (logos, screenshots).",
    { url: str() },
    ["url"],
  ),
  tool(
    "find_images",
    "Find free stock photos for a subject (b-roll, backgrounds, illustrations). Returns numbered images with size and source; then import_image the ones you want.",
    {
      query: str(),
      orientation: str(undefined, { enum: ["landscape", "portrait", "square"] }),
      count: int("How many (default 8, max 20)."),
    },
    ["query"],
  ),
  tool(
    "import_image",
    "Download an image from the web (a find_images result, an image link from read_webpage) into the project's media. Returns its file id (a_…) to use on the timeline or in motion graphic fields.",
    { url: str(), name: str("A short name for the media bin.") },
    ["url"],
  ),
  tool(
    "animate_clip",
    "A custom animation on one clip (video, image, text, shape or motion graphic): position, size, rotation and opacity over time, from a preset id (see CUSTOM ANIMATIONS, the user's own included) or your own keys. Keys: at = seconds from the clip's start (negative = from its end); x, y = position as fractions of the frame from the centre, -3 to 3 (+y down, 0.5 = half a frame); scale = size (1 = normal); rotation = degrees clockwise; opacity 0–1; ease (leaving that key): linear, in, out, inOut, back (overshoot), expo (snappy), hold. A custom transition = an exit preset or keys on the outgoing clip plus an entrance on the next. Adds to existing keyframes unless replace is true.",
    {
      clip_id: str(),
      preset: str("A preset id, e.g. pop-in, whip-out, pulse."),
      at: num("Emphasis presets: seconds into the clip where it plays."),
      keys: {
        type: "array",
        items: {
          type: "object",
          properties: {
            at: num(),
            x: num("Across: a fraction of the frame from its centre, -3 to 3 (0.5 = half a frame)."),
            y: num("Down: a fraction of the frame from its centre, -3 to 3 (+y down)."),
            scale: num(),
            rotation: num(),
            opacity: num(),
            ease: str(),
          },
          required: ["at"],
        },
      },
      replace: { type: "boolean" },
    },
    ["clip_id"],
  ),
  tool(
    "edit_timeline",
    editOpsReference,
    { ops: { type: "array", items: { type: "object" }, minItems: 1, maxItems: 60 } },
    ["ops"],
  ),
  tool(
    "get_transcript",
    "Read the numbered sentences of one transcribed file, optionally only between two times in the FILE (seconds). Use it when the overview says more sentences exist.",
    { asset_id: str(), from_sec: num(), to_sec: num() },
    ["asset_id"],
  ),
  tool(
    "search_footage",
    "Find where words are said in any transcript; returns sentence numbers with times. Search for key words (English or Hinglish), not whole questions.",
    { query: str() },
    ["query"],
  ),
  tool(
    "remove_pauses",
    "Cut the silent pauses out of the main track (the speech track) and close the gaps. The defaults suit talking-head video.",
    {
      min_pause_ms: num("Only pauses at least this long are cut. Default 500."),
      padding_ms: num("Silence kept before and after each cut so words aren't clipped. Default 150."),
    },
  ),
  tool(
    "keep_segments",
    "Build the main track from chosen stretches of speech, in the given order, replacing what is there. Each segment is a range of sentence numbers of one file. This is how to make a shorter cut, a reel, or keep only the part about something.",
    {
      segments: {
        type: "array",
        minItems: 1,
        items: {
          type: "object",
          properties: { asset_id: str(), from_sentence: int(), to_sentence: int() },
          required: ["asset_id", "from_sentence", "to_sentence"],
          additionalProperties: false,
        },
      },
      remove_pauses: { type: "boolean", description: "Also remove pauses inside the segments. Default true." },
    },
    ["segments"],
  ),
  tool(
    "delete_range",
    "Remove a stretch of the TIMELINE (seconds) on every track and close the gap.",
    { start_sec: num(), end_sec: num() },
    ["start_sec", "end_sec"],
  ),
  tool(
    "fit_to_duration",
    "Get the main track to about this many seconds. Tightens the pauses first and, if that isn't enough, tells you to choose sentences with keep_segments.",
    { seconds: num() },
    ["seconds"],
  ),
  tool(
    "set_format",
    "Change the frame shape: 16:9 landscape (YouTube), 9:16 vertical (Reels, Shorts, TikTok), 1:1 square, 4:5 portrait. Video fills the new frame with a centred crop.",
    { aspect: str(undefined, { enum: [...noteAspects] }) },
    ["aspect"],
  ),
  tool("add_captions", "Burn captions into the video. Not available in this version: calling it says so.", {
    style: str(),
  }),
  tool(
    "finish",
    "Call this when the work is done, or when the request was only a question. summary: one or two friendly sentences for the user about what changed, in the user's language.",
    { summary: str() },
    ["summary"],
  ),
];

export const directorToolNames: readonly string[] = directorTools.map((t) => t.function.name);

type Args = Record<string, unknown>;
type Handler = (ctx: DirectorContext, args: Args) => string | Promise<string>;

const list = (v: unknown): unknown[] | undefined => (Array.isArray(v) ? v : undefined);
/** An object argument (not a list); anything else is an empty object. */
const objectArg = (v: unknown): Record<string, unknown> =>
  v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {};

const handlers: Record<string, Handler> = {
  write_notes: (ctx, args) => {
    const notes = parseNotes(args);
    if (!notes) return notesRefused(args);
    ctx.notes = notes;
    ctx.onNotes(notes);
    return notesSaved;
  },
  analyze_music: (ctx, a) => analyzeMusic(ctx, fileId(textArg(a.asset_id))),
  list_shots: (ctx, a) => listShots(ctx, { assetIds: list(a.asset_ids), limit: Number(a.limit) }),
  make_music_edit: (ctx, a) =>
    applyToolResult(
      ctx,
      musicEditOps(ctx, {
        musicAssetId: fileId(textArg(a.music_asset_id)),
        footageIds: list(a.footage_asset_ids),
        seconds: finiteNumber(a.seconds),
        style: (musicStyles as readonly unknown[]).includes(a.style) ? (a.style as MusicStyle) : "hype",
        startSec: finiteNumber(a.start_sec),
      }),
    ),
  punch_on_beats: (ctx, a) =>
    applyToolResult(
      ctx,
      punchOps(ctx, {
        every: a.every === "downbeat" ? "downbeat" : "beat",
        amount: finiteNumber(a.amount),
        loudOnly: a.loud_only === true,
        clipIds: list(a.clip_ids),
      }),
    ),
  add_motion: (ctx, a) =>
    applyToolResult(
      ctx,
      addMotionTool(ctx, {
        template: textArg(a.template),
        fields: objectArg(a.fields),
        atSec: finiteNumber(a.at_sec),
        seconds: finiteNumber(a.seconds),
      }),
    ),
  change_motion: (ctx, a) =>
    applyToolResult(ctx, changeMotionTool(ctx, { id: textArg(a.id), fields: objectArg(a.fields) })),
  web_search: (ctx, a) => webSearch(ctx, textArg(a.query)),
  read_webpage: (ctx, a) => readWebpage(ctx, textArg(a.url)),
  find_images: (ctx, a) =>
    findImages(ctx, {
      query: textArg(a.query),
      orientation: a.orientation === undefined ? undefined : textArg(a.orientation),
      count: imageCount(a.count),
    }),
  import_image: (ctx, a) =>
    importImage(ctx, { url: textArg(a.url), name: typeof a.name === "string" ? a.name : undefined }),
  animate_clip: (ctx, a) =>
    applyToolResult(
      ctx,
      animateClipTool(ctx, {
        clipId: textArg(a.clip_id),
        preset: typeof a.preset === "string" && a.preset !== "" ? a.preset : undefined,
        at: typeof a.at === "number" ? a.at : undefined,
        keys: list(a.keys),
        replace: a.replace === true,
      }),
    ),
  set_look: (ctx, a) => applyToolResult(ctx, lookOps(ctx, { look: textArg(a.look), clipIds: list(a.clip_ids) })),
  set_speed: (ctx, a) => applyToolResult(ctx, speedOps(ctx, { clipId: textArg(a.clip_id), speed: numberArg(a.speed) })),
  add_transition: (ctx, a) =>
    applyToolResult(
      ctx,
      transitionToolOps(ctx, {
        kind: textArg(a.kind),
        clipId: a.clip_id ? textArg(a.clip_id) : undefined,
        durationMs: finiteNumber(a.duration_ms),
      }),
    ),
  edit_timeline: (ctx, a) => editTimeline(ctx, list(a.ops)),
  get_transcript: (ctx, a) =>
    getTranscript(ctx, {
      assetId: fileId(textArg(a.asset_id)),
      fromSec: finiteNumber(a.from_sec),
      toSec: finiteNumber(a.to_sec),
    }),
  search_footage: (ctx, a) => searchFootage(ctx, textArg(a.query)),
  remove_pauses: (ctx, a) =>
    applyToolResult(
      ctx,
      removePausesOps(ctx, { minPauseMs: finiteNumber(a.min_pause_ms), paddingMs: finiteNumber(a.padding_ms) }),
    ),
  keep_segments: (ctx, a) =>
    applyToolResult(
      ctx,
      keepSegmentsOps(ctx, { segments: list(a.segments) ?? [], removePauses: a.remove_pauses !== false }),
    ),
  delete_range: (ctx, a) =>
    applyToolResult(ctx, deleteRangeOps(ctx, { startSec: numberArg(a.start_sec), endSec: numberArg(a.end_sec) })),
  fit_to_duration: (ctx, a) => applyToolResult(ctx, fitToDurationOps(ctx, { seconds: numberArg(a.seconds) })),
  set_format: (ctx, a) => applyToolResult(ctx, setFormatOps(ctx, { aspect: textArg(a.aspect) })),
  add_captions: () => captionsAnswer,
};

/** Runs one tool call; always answers with text, never fails. */
export async function executeDirectorTool(ctx: DirectorContext, name: string, args: Args): Promise<string> {
  const handler = Object.hasOwn(handlers, name) ? handlers[name] : undefined;
  if (!handler) return `Error: there is no tool called "${name}".`;
  try {
    return await handler(ctx, args);
  } catch (e) {
    return `Error: ${e instanceof Error ? e.message : typeof e === "string" ? e : JSON.stringify(e)}`;
  }
}
