# bash completion for sonomorph-cli.
# Every word list comes from the program (`sonomorph-cli --complete ...`), so completion
# follows the build that is installed: its commands, options, formats and settings.

_sonomorph_cli_ask() {
    local cli=${words[0]}
    cli=${cli/#\~/$HOME}
    [[ $cli == */* && -x $cli ]] || cli=sonomorph-cli
    "$cli" --complete "$@" 2>/dev/null
}

# NAME= of the settings, or NAME=VALUE once the name is typed.
_sonomorph_cli_setting() {
    local cur=$1
    if [[ $cur == *=* ]]; then
        local name=${cur%%=*}
        COMPREPLY=($(compgen -P "$name=" -W "$(_sonomorph_cli_ask values "$name")" -- "${cur#*=}"))
    else
        COMPREPLY=($(compgen -S = -W "$(_sonomorph_cli_ask settings)" -- "$cur"))
        compopt -o nospace 2>/dev/null
    fi
}

# The files the program reads (any case) and folders.
_sonomorph_cli_sources() {
    local exts
    exts=$(_sonomorph_cli_ask extensions | while read -r e; do printf '%s|%s|' "$e" "${e^^}"; done)
    _filedir "@(${exts%|})"
}

_sonomorph_cli() {
    local cur prev words cword
    # NAME=VALUE stays one word.
    _init_completion -n = || return

    local i command=
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
        -v | --verbose) ;;
        *)
            command=${words[i]}
            break
            ;;
        esac
    done
    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$(_sonomorph_cli_ask commands) -v --verbose -h --help --version" -- "$cur"))
        return
    fi

    local operands
    operands=$(_sonomorph_cli_ask operands "$command")
    if [[ -n $operands ]]; then
        # settings list | get NAME | set NAME VALUE; shell install | uninstall
        local position=$((cword - i))
        if ((position == 1)); then
            COMPREPLY=($(compgen -W "$operands" -- "$cur"))
        elif [[ $command == settings ]] && ((position == 2)) && [[ ${words[i + 1]} == @(get|set) ]]; then
            COMPREPLY=($(compgen -W "$(_sonomorph_cli_ask settings)" -- "$cur"))
        elif [[ $command == settings ]] && ((position == 3)) && [[ ${words[i + 1]} == set ]]; then
            COMPREPLY=($(compgen -W "$(_sonomorph_cli_ask values "$prev")" -- "$cur"))
        fi
        return
    fi

    local options
    options=$(_sonomorph_cli_ask options "$command")
    if [[ $prev == -* ]] && [[ " ${options//$'\n'/ } " == *" $prev "* ]]; then
        local argument
        argument=$(_sonomorph_cli_ask argument "$command" "$prev")
        case $argument in
        "") ;; # a flag: fall through to the next word
        FORMAT)
            COMPREPLY=($(compgen -W "$(_sonomorph_cli_ask formats)" -- "$cur"))
            return
            ;;
        DIR)
            _filedir -d
            return
            ;;
        NAME=VALUE)
            _sonomorph_cli_setting "$cur"
            return
            ;;
        *$'\n'*)
            COMPREPLY=($(compgen -W "$argument" -- "$cur"))
            return
            ;;
        *) return ;; # free text: N, PATTERN, ADDRESS
        esac
    fi
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options -v --verbose" -- "$cur"))
        return
    fi
    [[ $command == @(convert|info) ]] && _sonomorph_cli_sources
}

complete -F _sonomorph_cli sonomorph-cli
