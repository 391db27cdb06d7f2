-- Drives vrenkc --lsp through the editor's own language-server client: opens
-- main.vr of the project in LSP_DIR, waits for its diagnostics, asks for the
-- definition of a field and for completions after "self.", and writes what it
-- got to LSP_OUT, one finding a line. The editor quits in every case.
local out = assert(io.open(os.getenv("LSP_OUT"), "w"))
local function log(text)
  out:write(text .. "\n")
  out:flush()
end

local function run()
  local dir = os.getenv("LSP_DIR")
  vim.cmd("edit " .. dir .. "/main.vr")
  local buf = vim.api.nvim_get_current_buf()
  local client = vim.lsp.start_client({
    name = "vrenkc",
    cmd = { os.getenv("VRENKC"), "--lsp" },
    root_dir = dir,
  })
  assert(client, "the client did not start")
  vim.lsp.buf_attach_client(buf, client)

  vim.wait(10000, function() return #vim.diagnostic.get(buf) > 0 end, 20)
  for _, d in ipairs(vim.diagnostic.get(buf)) do
    log(string.format("diagnostic %d:%d %s", d.lnum + 1, d.col + 1, d.message))
  end

  local uri = vim.uri_from_bufnr(buf)
  local function request(method, line, character)
    local params = { textDocument = { uri = uri }, position = { line = line, character = character } }
    local replies = vim.lsp.buf_request_sync(buf, method, params, 10000) or {}
    for _, reply in pairs(replies) do
      if reply.err then log(method .. " error " .. vim.inspect(reply.err)) end
      return reply.result
    end
  end

  -- "self.shield" on line 2: the field's name starts at character 9.
  local def = request("textDocument/definition", 1, 10)
  if def then
    if def.uri == nil then def = def[1] end
    log(string.format("definition %s %d:%d", vim.uri_to_fname(def.uri):match("[^/]+$"),
      def.range.start.line + 1, def.range.start.character + 1))
  end

  -- After "self." on line 4.
  local list = request("textDocument/completion", 3, 9)
  if list then
    local items = list.items or list
    local names = {}
    for _, item in ipairs(items) do names[item.label] = item.kind end
    log("completion shield " .. tostring(names["shield"]))
    log("completion origin " .. tostring(names["origin"]))
    log("completion touch_fn " .. tostring(names["touch_fn"]))
  end
end

local ok, err = pcall(run)
if not ok then log("lua error " .. tostring(err)) end
out:close()
vim.cmd("qa!")
